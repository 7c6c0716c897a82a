#pragma once

#include "ip/terminal_address.h"

#include <QString>
#include <QStringList>

#include <stdexcept>
#include <vector>

// A fleet's list of terminals: a targets file, or addresses given one by one, read strictly.
namespace fleet {

// A list that cannot be used as it is: what() names the line and what is wrong with it.
class TargetsError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A terminal named on the command line or in a targets file.
struct Target {
    QString text;          // as written, for the lines printed
    ip::Endpoint endpoint; // what it means
    QString name;          // the comment after it in a targets file ("entrance"), if any
    int line = 0;          // its line in the targets file; 0 on the command line
    // Out of service: "[休止中]" in its comment. It keeps its history, and is neither backed up nor
    // counted stale, and never alarms a hook.
    bool out_of_service = false;
};

// The mark in a targets file's comment that takes a terminal out of service.
inline constexpr char16_t kOutOfServiceMark[] = u"[休止中]";

// A targets file is a list of addresses; a few thousand lines at most.
inline constexpr qint64 kMaxTargetsBytes = 1024 * 1024;

// The terminals of a targets file's bytes: one address per line, optionally followed by blanks and a "#"
// comment (the terminal's name); blank lines and lines starting with "#" are skipped; a line may end in
// LF, CR LF or CR; UTF-8, or UTF-16 after its byte-order mark. A line that is not an address is a
// TargetsError naming `shown` and the line's number.
std::vector<Target> parse_targets_file(const QByteArray &bytes, const QString &shown, const QByteArray &encoding = {});
// The same, read from a file of at most kMaxTargetsBytes.
std::vector<Target> read_targets(const QString &path, const QByteArray &encoding = {});

// The terminals named one by one.
std::vector<Target> parse_targets(const QStringList &addresses);

// Where a list of terminals comes from: addresses given one by one, or a targets file (its bytes, when the
// caller has read them, as from standard input).
struct TargetsSource {
    QStringList addresses;
    QString file;          // a targets file's path
    QByteArray file_bytes; // or its bytes
    QString shown;         // how the bytes' source is named ("standard input")
    // The file's encoding when named ("Shift_JIS"); else UTF-8, UTF-16 with its byte-order mark, or the
    // system's code page for a file that is not UTF-8 (Notepad's and Excel's "ANSI" on Windows).
    QByteArray encoding;
};

// The terminals of a source, read whole and checked: an empty list and a terminal listed twice are a
// TargetsError too.
std::vector<Target> read_targets(const TargetsSource &source);

// Refuses an empty list and a terminal listed twice, however it is written ("127.0.0.1", "127.0.0.1:80"
// and "127.0.0.01:080" are one terminal).
void refuse_duplicates(const std::vector<Target> &targets);

// A targets file's text as the reader decodes it (UTF-8, UTF-16 with its byte-order mark, the system's
// code page), for a program that edits the list.
QString read_targets_text(const QString &path, const QByteArray &encoding = {});

// The terminals a list's text names, as parse_targets_file() reads them; none for a list that names none
// yet (a new fleet's).
std::vector<Target> listed_in(const QString &text, const QString &shown);

// A terminal's line as the list writes it: "ADDRESS", or "ADDRESS  # NAME", with the out-of-service mark
// after the name when it is resting.
QString terminal_line(const QString &address, const QString &name, bool out_of_service = false);

// A terminal as a program that edits the list read it: an edit finds its line again by address in the
// list as it is then, and touches it only while it still says this.
struct ListedTerminal {
    QString address; // normalised
    QString name;
    bool out_of_service = false;
};

// The list no longer holds a terminal as the caller read it: another program removed or changed its line
// since. Nothing was changed.
class ListChanged : public TargetsError
{
public:
    using TargetsError::TargetsError;
};

// Edits of a list's text. The other lines, their comments and their line ends are kept, and the result is
// read whole again: a terminal listed already is refused by its address and name in the list, another
// line that is not an address or a terminal listed twice by its line, and nothing changes.
// `lines` as new last lines.
QString list_with_added(const QString &text, const QStringList &lines, const QString &shown);
// The line of `was` replaced by `line`; ListChanged when the list no longer holds `was` as it was read.
QString list_with_replaced(const QString &text, const ListedTerminal &was, const QString &line, const QString &shown);
// Without the lines of `gone`; ListChanged (and no line removed) when any of them is no longer as read.
QString list_without(const QString &text, const std::vector<ListedTerminal> &gone, const QString &shown);

// A list of terminals from elsewhere (a text file of addresses, a spreadsheet's CSV of addresses and
// names), in UTF-8 with or without its byte-order mark, UTF-16 with its mark, or Shift_JIS.
struct ImportedTerminal {
    QString address; // as written
    QString name;
    int line = 0;
};
struct ImportedList {
    std::vector<ImportedTerminal> terminals;
    QStringList problems; // "3 行目: ..." for each line that names no terminal
    QString encoding;     // how it was read
};
// A line is "ADDRESS", "ADDRESS  # NAME" or "ADDRESS NAME", or CSV "ADDRESS,NAME" (quoted fields, tabs
// too); empty and "#" lines are passed over. A first line that names its columns (IPアドレス or Address/IP,
// ポート or Port, 名前 or 設置場所, Name or Location; in any order) is the heading the others are read by,
// a port column's number joined to the address; any other first line that is no address is passed over as
// a heading. A list without a heading whose lines name a terminal after another field (names first) is a
// TargetsError saying the columns look swapped, as are bytes that are none of those encodings.
ImportedList import_list(const QByteArray &bytes);

// What an import adds to a list's text: the imported terminals it does not hold yet, each once, as lines.
struct ImportMerge {
    QStringList lines;
    int already = 0; // listed already, or earlier in the import
};
ImportMerge merge_import(const QString &text, const ImportedList &imported, const QString &shown);

// Writes the list whole or not at all (a new file that takes the old one's place), in UTF-8.
void write_targets_text(const QString &path, const QString &text);

} // namespace fleet
