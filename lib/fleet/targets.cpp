/*
 * Turns lists of terminal addresses, from a file, its bytes or single arguments, into Target
 * records, and edits or imports such lists as text. Reading goes from bytes through targets_text()
 * to listed_in(), which parses one line at a time. The list_ functions take the current text and
 * return a new one, matching Target line numbers to ListLines entries, so both must come from the
 * same text. Their result is read again by checked() before it is handed back, and nothing reaches
 * the disk until write_targets_text(). An import keeps its bad lines as problems beside the good
 * ones, while the other readers throw at the first error.
 */
#include "fleet/targets.h"

#include "diagnostics/diagnostics.h"
#include "fileio/charset.h"
#include "fileio/file_io.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>
#include <functional>
#include <optional>

namespace fleet {
namespace {

// Being noreturn, it can end a function that returns a value, as in targets_text(). The message is
// carried as UTF-8.
[[noreturn]] void fail(const QString &message)
{
    throw TargetsError(message.toStdString());
}

// Shared by the messages for a list's line, a single argument and an edited line, so that they
// describe the same address form.
QString expected()
{
    return QCoreApplication::translate("targets", "four numbers from 0 to 255 and an optional :port, e.g. 192.168.1.100:8080");
}

// The file's text: in the encoding named; else UTF-8, UTF-16 when it starts with its byte-order mark
// (Notepad's "Unicode"), or the system's code page for a file that is not UTF-8 (Notepad's "ANSI").
QString targets_text(const QByteArray &bytes, const QString &shown, const QByteArray &encoding)
{
    // A named encoding switches off all guessing below: bytes that do not fit it are an error,
    // with no second try in another encoding.
    if (!encoding.isEmpty()) {
        if (!fileio::charset_known(encoding))
            fail(QCoreApplication::translate("targets", "unknown encoding \"%1\" (e.g. UTF-8, Shift_JIS)")
                     .arg(QString::fromLatin1(encoding)));
        std::optional<QString> text = fileio::decode_charset(bytes, encoding);
        if (!text)
            fail(QCoreApplication::translate("targets", "targets file \"%1\" is not text in %2")
                     .arg(shown, QString::fromLatin1(encoding)));
        // A byte-order mark left in place would become part of the first line's address, since
        // trimmed() does not count it as white space.
        return text->startsWith(QChar(0xFEFF)) ? text->mid(1) : *text;
    }
    // `mark` is the number of byte-order mark bytes to skip. Stateless makes a sequence cut off at
    // the end of the bytes an error instead of keeping it for a next call. decode() does its work
    // only on conversion to QString, so hasError() must be asked after that.
    const auto decode = [&](QStringConverter::Encoding encoding, qsizetype mark) {
        QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(bytes.mid(mark));
        if (decoder.hasError())
            fail(QCoreApplication::translate("targets", "targets file \"%1\" is not text in %2").arg(shown, QLatin1String(QStringConverter::nameForEncoding(encoding))));
        return text;
    };
    if (bytes.startsWith("\xFF\xFE"))
        return decode(QStringConverter::Utf16LE, 2);
    if (bytes.startsWith("\xFE\xFF"))
        return decode(QStringConverter::Utf16BE, 2);
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return decode(QStringConverter::Utf8, 3);
    // UTF-8 goes before the system's code page because its rules reject most text in other
    // encodings, while many code pages accept almost any bytes and would turn UTF-8 names into
    // wrong characters without an error.
    QStringDecoder utf8(QStringConverter::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    QStringDecoder system(QStringConverter::System, QStringDecoder::Flag::Stateless);
    const QString local = system.decode(bytes);
    if (!system.hasError())
        return local;
    fail(QCoreApplication::translate("targets", "targets file \"%1\" is not UTF-8 text; saved as Shift_JIS (Notepad's or "
                                                "Excel's \"ANSI\" on a Japanese Windows), it is read with --encoding "
                                                "Shift_JIS")
             .arg(shown));
}

} // namespace

// A file that cannot be read is reported as a TargetsError too, so the caller sees one kind of
// error for reading and parsing. `path` also serves as the name shown in messages.
std::vector<Target> read_targets(const QString &path, const QByteArray &encoding)
{
    QByteArray bytes;
    try {
        bytes = fileio::read_whole(path, kMaxTargetsBytes);
    } catch (const fileio::FileError &error) {
        fail(QCoreApplication::translate("targets", "targets file: %1").arg(QString::fromUtf8(error.what())));
    }
    return parse_targets_file(bytes, path, encoding);
}

// The empty list is refused here and not in listed_in(), because the editing functions also use
// that one and must accept a list with no terminal yet.
std::vector<Target> parse_targets_file(const QByteArray &bytes, const QString &shown, const QByteArray &encoding)
{
    std::vector<Target> targets = listed_in(targets_text(bytes, shown, encoding), shown);
    if (targets.empty())
        fail(QCoreApplication::translate("targets", "targets file \"%1\" lists no address").arg(shown));
    return targets;
}

std::vector<Target> listed_in(const QString &text, const QString &shown)
{
    // "\r\n" stands first so that a Windows line end counts once. With "\r" first, each such end
    // would give an extra empty line and the line numbers would run ahead of the editor's.
    static const QRegularExpression line_end(QStringLiteral("\r\n|\r|\n"));
    std::vector<Target> targets;
    const QStringList lines = text.split(line_end);
    // Blank and comment lines are skipped but still counted, so number + 1 is the line's place in
    // the file. The editing functions index ListLines by it.
    for (qsizetype number = 0; number < lines.size(); ++number) {
        QString line = lines[number];
        // "192.168.10.21  # entrance": a comment may follow the address, and names the terminal.
        QString name;
        if (const qsizetype hash = line.indexOf(u'#'); hash >= 0) {
            name = line.mid(hash + 1).trimmed();
            line.truncate(hash);
        }
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        const std::optional<ip::Endpoint> endpoint = ip::parse_endpoint(line);
        if (!endpoint)
            fail(QCoreApplication::translate("targets", "%1, line %2: \"%3\" is not a terminal address (%4)")
                     .arg(shown, QString::number(number + 1), line, expected()));
        // The out-of-service state is stored as a mark inside the comment. It is taken out of the
        // name here and put back by terminal_line(); simplified() closes the double space left
        // when the mark stood between two words.
        const QString mark = QString::fromUtf16(kOutOfServiceMark);
        const bool resting = name.contains(mark);
        if (resting)
            name = name.remove(mark).simplified();
        targets.push_back({line, *endpoint, name, static_cast<int>(number + 1), resting});
    }
    return targets;
}

// Single arguments carry neither comment nor name. Their line is 0, which no line of a file has,
// and refuse_duplicates() words its message by that.
std::vector<Target> parse_targets(const QStringList &addresses)
{
    std::vector<Target> targets;
    for (const QString &address : addresses) {
        const std::optional<ip::Endpoint> endpoint = ip::parse_endpoint(address);
        if (!endpoint)
            fail(QCoreApplication::translate("targets", "\"%1\" is not a terminal address (%2)").arg(address, expected()));
        targets.push_back({address, *endpoint, {}, 0, false});
    }
    return targets;
}

// A file path wins over bytes already read, and those win over single addresses; the sources are
// never mixed. Bytes are recognised by `shown`, so they need a display name to be used. Whichever
// source is taken, an empty or repeated set is refused.
std::vector<Target> read_targets(const TargetsSource &source)
{
    std::vector<Target> targets;
    if (!source.file.isEmpty())
        targets = read_targets(source.file, source.encoding);
    else if (!source.shown.isEmpty())
        targets = parse_targets_file(source.file_bytes, source.shown, source.encoding);
    else
        targets = parse_targets(source.addresses);
    refuse_duplicates(targets);
    return targets;
}

// Compares the parsed endpoints and not the text, so two spellings that parse to the same endpoint
// count as one terminal. The inner loop looks only at earlier entries, so the message names the
// earlier one first.
void refuse_duplicates(const std::vector<Target> &targets)
{
    if (targets.empty())
        fail(QCoreApplication::translate("targets", "no terminal address given"));
    for (std::size_t i = 0; i < targets.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (!(targets[i].endpoint == targets[j].endpoint))
                continue;
            // Each arg() call fills the lowest placeholder left, so the two line numbers must come
            // before the two texts.
            if (targets[i].line > 0)
                fail(QCoreApplication::translate("targets", "lines %1 and %2: %3 and %4 are the same terminal, listed twice")
                         .arg(targets[j].line)
                         .arg(targets[i].line)
                         .arg(targets[j].text, targets[i].text));
            fail(QCoreApplication::translate("targets", "%1 and %2 are the same terminal, listed twice").arg(targets[j].text, targets[i].text));
        }
    }
}

// Gives the decoded text without parsing it, as the editing functions need it. The catch covers
// only file errors; an encoding error from targets_text() is a TargetsError already and passes
// through.
QString read_targets_text(const QString &path, const QByteArray &encoding)
{
    try {
        return targets_text(fileio::read_whole(path, kMaxTargetsBytes), path, encoding);
    } catch (const fileio::FileError &error) {
        fail(QCoreApplication::translate("targets", "targets file: %1").arg(QString::fromUtf8(error.what())));
    }
}

QString terminal_line(const QString &address, const QString &name, bool out_of_service)
{
    QString comment = name;
    if (out_of_service)
        comment = (comment + u' ' + QString::fromUtf16(kOutOfServiceMark)).trimmed();
    return comment.isEmpty() ? address : address + QStringLiteral("  # ") + comment;
}

namespace {

// A list's lines with their ends, so that a file written on Windows stays so.
struct ListLines {
    // `lines` and `ends` run in parallel: entry i of `ends` closes entry i of `lines`. Whatever
    // adds or removes an entry in one must do the same in the other, or text() joins the wrong
    // pairs.
    QStringList lines;
    QStringList ends;

    explicit ListLines(const QString &text)
    {
        static const QRegularExpression line_end(QStringLiteral("\r\n|\r|\n"));
        qsizetype at = 0;
        for (QRegularExpressionMatchIterator it = line_end.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch end = it.next();
            lines << text.mid(at, end.capturedStart() - at);
            ends << end.captured();
            at = end.capturedEnd();
        }
        // Text after the last line end is a line with an empty end: "a\r\nb" gives the lines "a"
        // and "b" with the ends "\r\n" and "". A text that ends in a line end gets no extra empty
        // line here; listed_in() does see one but skips it, so the numbers of the terminals agree.
        if (at < text.size()) {
            lines << text.mid(at);
            ends << QString();
        }
    }
    // The first line's end decides for a file with mixed ends. An empty list, or a single line
    // without an end, gives "\n".
    QString usual_end() const { return ends.isEmpty() || ends.first().isEmpty() ? QStringLiteral("\n") : ends.first(); }
    void append(const QString &line)
    {
        // A last line without an end gets one first, or the new line would be joined to it.
        if (!ends.isEmpty() && ends.last().isEmpty())
            ends.last() = usual_end();
        lines << line;
        ends << usual_end();
    }
    // With no edit made, this gives back exactly the text the constructor was given.
    QString text() const
    {
        QString out;
        for (qsizetype i = 0; i < lines.size(); ++i)
            out += lines[i] + ends[i];
        return out;
    }
};

// A terminal as the list names it, for the texts that speak of it ("192.168.10.21 (entrance) is ..."), and
// one more argument when given.
QString said_terminal(const char *named, const char *bare, const QString &address, const QString &name,
                      const std::optional<QString> &more = {})
{
    // `named` has the address, the name and then `more` as %1 to %3; `bare` leaves out the name,
    // so `more` is its %2. The callers wrap both in QT_TRANSLATE_NOOP because the translation
    // tools cannot find a text that reaches translate() in a variable.
    const QString text = QCoreApplication::translate("targets", name.isEmpty() ? bare : named);
    if (name.isEmpty())
        return more ? text.arg(address, *more) : text.arg(address);
    return more ? text.arg(address, name, *more) : text.arg(address, name);
}

// One line a program wants in the list, read as the list reads it.
Target one_target(const QString &line, const QString &shown)
{
    // A line break inside the string would make two lines in the file but one entry in ListLines,
    // and every line number after it would be wrong.
    if (line.contains(u'\n') || line.contains(u'\r'))
        fail(QCoreApplication::translate("targets", "a terminal's line cannot hold a line break"));
    const QString address = line.section(u'#', 0, 0).trimmed();
    if (!ip::parse_endpoint(address))
        fail(QCoreApplication::translate("targets", "\"%1\" is not a terminal address (%2)").arg(address, expected()));
    return listed_in(line, shown).front();
}

// Refuses a terminal that the list holds already (other than the one at `except`, a line number).
void refuse_listed(const std::vector<Target> &listed, const Target &wanted, int except = 0)
{
    for (const Target &target : listed) {
        // Lines start at 1, so the default `except` of 0 exempts none. A replacement passes its
        // own line and may thus keep its address while the name changes.
        if (target.line != except && target.endpoint == wanted.endpoint)
            fail(said_terminal(QT_TRANSLATE_NOOP("targets", "%1 (%2) is in the list already"),
                               QT_TRANSLATE_NOOP("targets", "%1 is in the list already"), target.text, target.name));
    }
}

// The line of a terminal as the caller read it, in the list as it is now.
const Target &still_listed(const std::vector<Target> &listed, const ListedTerminal &was, const ListLines &lines)
{
    // Finds the terminal by address and not by its old line number, so lines moved by another
    // program do no harm. `was.address` has to be in the normalized form, as it is compared with
    // normalized(). A different name or out-of-service state counts as a change by someone else
    // and stops the edit.
    for (const Target &target : listed) {
        if (target.endpoint.normalized() != was.address)
            continue;
        if (target.name != was.name || target.out_of_service != was.out_of_service)
            throw ListChanged(
                said_terminal(QT_TRANSLATE_NOOP("targets", "the line of %1 (%2) has been changed by another "
                                                           "program since the list was read; it now says "
                                                           "\"%3\". Nothing was changed."),
                              QT_TRANSLATE_NOOP("targets", "the line of %1 has been changed by another program "
                                                           "since the list was read; it now says \"%2\". "
                                                           "Nothing was changed."),
                              was.address, was.name, lines.lines.value(target.line - 1).trimmed())
                    .toStdString());
        return target;
    }
    throw ListChanged(
        said_terminal(QT_TRANSLATE_NOOP("targets", "%1 (%2) is no longer in the list: another program has "
                                                   "removed it since the list was read. Nothing was changed."),
                      QT_TRANSLATE_NOOP("targets", "%1 is no longer in the list: another program has removed "
                                                   "it since the list was read. Nothing was changed."),
                      was.address, was.name)
            .toStdString());
}

// The edited list read whole again, as the night will read it.
QString checked(const ListLines &lines, const QString &shown)
{
    const QString out = lines.text();
    // Any line that the edit made unreadable throws here, before the caller gets a text to write.
    const std::vector<Target> targets = listed_in(out, shown);
    // Removing the last terminal is a valid edit, but refuse_duplicates() refuses an empty list,
    // so it is not asked then.
    if (!targets.empty())
        refuse_duplicates(targets);
    return out;
}

} // namespace

// Adds all the lines or none: the work is done on a copy, and the first line refused throws.
QString list_with_added(const QString &text, const QStringList &added, const QString &shown)
{
    std::vector<Target> listed = listed_in(text, shown);
    ListLines lines(text);
    for (const QString &line : added) {
        const Target wanted = one_target(line, shown);
        refuse_listed(listed, wanted);
        lines.append(line);
        // Each added terminal joins `listed`, so the same address twice in `added` is refused as
        // well. one_target() numbered it 1; its real line is the count after the append.
        listed.push_back(wanted);
        listed.back().line = static_cast<int>(lines.lines.size());
    }
    return checked(lines, shown);
}

QString list_with_replaced(const QString &text, const ListedTerminal &was, const QString &line, const QString &shown)
{
    const std::vector<Target> listed = listed_in(text, shown);
    ListLines lines(text);
    const Target &target = still_listed(listed, was, lines);
    refuse_listed(listed, one_target(line, shown), target.line);
    // Only the line's text is exchanged; its line end stays as it was in `ends`.
    lines.lines[target.line - 1] = line;
    return checked(lines, shown);
}

QString list_without(const QString &text, const std::vector<ListedTerminal> &gone, const QString &shown)
{
    const std::vector<Target> listed = listed_in(text, shown);
    ListLines lines(text);
    // All terminals are looked up before anything is removed, so one that is missing or changed
    // throws while the numbers still fit the text.
    std::vector<int> numbers;
    for (const ListedTerminal &terminal : gone)
        numbers.push_back(still_listed(listed, terminal, lines).line);
    std::sort(numbers.begin(), numbers.end(), std::greater<>());
    // A terminal given twice in `gone` would otherwise remove its line and then the one that moved
    // into its place.
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    for (const int number : numbers) {
        lines.lines.removeAt(number - 1);
        lines.ends.removeAt(number - 1);
    }
    return checked(lines, shown);
}

namespace {

// One CSV line's fields: commas or tabs, a field in double quotes may hold them ("" for a quote).
std::optional<QStringList> csv_fields(const QString &line)
{
    QStringList fields;
    QString field;
    bool quoted = false;
    bool was_quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == u'"' && i + 1 < line.size() && line[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"' && field.trimmed().isEmpty()) {
            // A quote opens a quoted field only when nothing but blanks came before it, and those
            // blanks are dropped. Later in a plain field, as in `5" pipe`, it is an ordinary
            // character.
            field.clear();
            quoted = true;
            was_quoted = true;
        } else if (c == u',' || c == u'\t') {
            fields << (was_quoted ? field : field.trimmed());
            field.clear();
            was_quoted = false;
        } else {
            field += c;
        }
    }
    if (quoted)
        return std::nullopt; // a field that runs past the line's end
    // No separator follows the last field, so it is added here. An empty line thus gives one empty
    // field, and "a," gives two.
    fields << (was_quoted ? field : field.trimmed());
    return fields;
}

// The columns a list's heading names: where the address, the port and the name are.
struct Columns {
    // -1 means that the heading has no such column. Several name columns may be kept, in their
    // order from left to right.
    qsizetype address = -1;
    qsizetype port = -1;
    QList<qsizetype> names;
};

enum class Column { Other, Address, Port, Name };

// A heading as people write it in a spreadsheet: "IPアドレス", "ＩＰアドレス", "IP Address", "設置場所".
Column column_named(const QString &heading)
{
    static const QRegularExpression spacing(QStringLiteral("[\\s_\\-]"));
    // Form KC turns full-width letters into plain ones, then case, blanks, "_" and "-" are
    // removed: "IP Address" and "ip_address" both become "ipaddress". The entries in the lists
    // below must be written in that reduced form, or they never match.
    const QString key = heading.normalized(QString::NormalizationForm_KC).toCaseFolded().remove(spacing);
    static const QStringList address{QStringLiteral("ipアドレス"), QStringLiteral("アドレス"),
                                     QStringLiteral("ip"),         QStringLiteral("address"),
                                     QStringLiteral("ipaddress"),  QStringLiteral("ipv4アドレス")};
    static const QStringList port{QStringLiteral("ポート"), QStringLiteral("ポート番号"), QStringLiteral("port")};
    static const QStringList name{
        QStringLiteral("名前"),     QStringLiteral("名称"),     QStringLiteral("端末名"),
        QStringLiteral("設置場所"), QStringLiteral("場所"),     QStringLiteral("名前/設置場所"),
        QStringLiteral("name"),     QStringLiteral("location"), QStringLiteral("name/location")};
    if (address.contains(key))
        return Column::Address;
    if (port.contains(key))
        return Column::Port;
    if (name.contains(key))
        return Column::Name;
    return Column::Other;
}

// The columns of a first line that names them; nothing for a line that names none (a terminal's line). A
// heading that names no address column is refused: its rows could only be read wrongly.
std::optional<Columns> heading_of(const QString &line)
{
    // A line with an unclosed quote is not taken as a heading, which leaves it to import_list() to
    // read as a row.
    const std::optional<QStringList> fields = csv_fields(line);
    if (!fields)
        return std::nullopt;
    Columns columns;
    bool named = false;
    for (qsizetype i = 0; i < fields->size(); ++i) {
        switch (column_named(fields->at(i).trimmed())) {
        case Column::Address:
            // The first address column wins, as does the first port column; name columns are all
            // collected.
            if (columns.address < 0)
                columns.address = i;
            named = true;
            break;
        case Column::Port:
            if (columns.port < 0)
                columns.port = i;
            named = true;
            break;
        case Column::Name:
            columns.names << i;
            named = true;
            break;
        case Column::Other: break;
        }
    }
    if (!named)
        return std::nullopt;
    if (columns.address < 0)
        fail(QCoreApplication::translate("targets", "the list's heading \"%1\" names no address column (IPアドレス or "
                                                    "Address)")
                 .arg(line.left(200)));
    return columns;
}

} // namespace

// Throws only when the list as a whole cannot be used: no known encoding, a heading without an
// address column, or swapped columns. A single bad line goes into `problems` with its number, and
// reading goes on.
ImportedList import_list(const QByteArray &bytes)
{
    ImportedList list;
    QString text;
    // Unlike the one in targets_text(), this returns nothing on an error instead of throwing, so
    // that the next encoding can be tried.
    const auto decode = [&](QStringConverter::Encoding encoding, qsizetype mark) {
        QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
        const QString decoded = decoder.decode(bytes.mid(mark));
        return decoder.hasError() ? std::optional<QString>() : std::optional<QString>(decoded);
    };
    std::optional<QString> decoded;
    // A byte-order mark settles the encoding: if the bytes then fail to decode, no other is tried.
    // Without one, strict UTF-8 comes first and Shift_JIS is the last resort, whatever the
    // system's code page is.
    if (bytes.startsWith("\xFF\xFE")) {
        decoded = decode(QStringConverter::Utf16LE, 2);
        list.encoding = QStringLiteral("UTF-16");
    } else if (bytes.startsWith("\xFE\xFF")) {
        decoded = decode(QStringConverter::Utf16BE, 2);
        list.encoding = QStringLiteral("UTF-16");
    } else if (bytes.startsWith("\xEF\xBB\xBF")) {
        decoded = decode(QStringConverter::Utf8, 3);
        list.encoding = QStringLiteral("UTF-8");
    } else if ((decoded = decode(QStringConverter::Utf8, 0))) {
        list.encoding = QStringLiteral("UTF-8");
    } else if ((decoded = fileio::decode_charset(bytes, "Shift_JIS"))) {
        list.encoding = QStringLiteral("Shift_JIS");
    }
    if (!decoded)
        fail(QCoreApplication::translate("targets", "the list is not text in UTF-8, UTF-16 or Shift_JIS"));
    text = *decoded;

    static const QRegularExpression line_end(QStringLiteral("\r\n|\r|\n"));
    static const QRegularExpression blank(QStringLiteral("\\s+"));
    const QStringList lines = text.split(line_end);
    std::optional<Columns> heading;
    int swapped = 0; // lines with a name first and the address after it
    QString first_swapped;
    bool first = true;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int number = static_cast<int>(i) + 1;
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        // A spreadsheet's row as it is: an empty first cell is a column too.
        const QString &row = lines[i];
        const bool is_first = first;
        first = false;
        // Only the first line that is neither blank nor a comment can be the heading. When it is
        // not one, `heading` stays empty and the line is read as a terminal.
        if (is_first && (heading = heading_of(row)))
            continue;
        QString address;
        QString name;
        QStringList others; // the fields after the first, where a list with its columns swapped has the address
        const qsizetype hash = line.indexOf(u'#');
        const QString before_hash = hash < 0 ? line : line.left(hash);
        if (hash >= 0 && !before_hash.contains(u',') && !before_hash.contains(u'\t')) {
            address = before_hash.trimmed(); // a targets file's line: the name is its comment
            name = line.mid(hash + 1).simplified();
        } else if (line.contains(u',') || line.contains(u'\t')) {
            const std::optional<QStringList> fields = csv_fields(row);
            if (!fields) {
                list.problems << QCoreApplication::translate("targets", "line %1: a quoted field is not closed").arg(number);
                continue;
            }
            if (heading) {
                if (std::all_of(fields->begin(), fields->end(),
                                [](const QString &field) { return field.trimmed().isEmpty(); }))
                    continue; // a spreadsheet's empty row
                // value() gives an empty string for a column past the row's end, so a row shorter
                // than the heading is read without an index error.
                address = fields->value(heading->address).trimmed();
                QStringList names;
                for (const qsizetype column : heading->names) {
                    if (const QString part = fields->value(column).simplified(); !part.isEmpty())
                        names << part;
                }
                name = names.join(u' ');
                if (const QString port = heading->port < 0 ? QString() : fields->value(heading->port).trimmed();
                    !port.isEmpty()) {
                    bool number_ok = false;
                    const int value = port.toInt(&number_ok);
                    // The pattern is needed beside toInt(), which also accepts a sign, as in
                    // "+80". The range check is needed beside the pattern, which lets 99999
                    // through.
                    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
                    if (!digits.match(port).hasMatch() || !number_ok || value < 1 || value > 65535) {
                        list.problems << QCoreApplication::translate("targets",
                                                                     "line %1: \"%2\" is not a port (1 to 65535)")
                                             .arg(number)
                                             .arg(port.left(80));
                        continue;
                    }
                    // Appending a second port would only spoil the address, so the line is
                    // refused, even when both ports are the same.
                    if (address.contains(u':')) {
                        list.problems << QCoreApplication::translate("targets",
                                                                     "line %1: \"%2\" has a port of its own, and "
                                                                     "the port column another (%3)")
                                             .arg(number)
                                             .arg(address.left(80), port);
                        continue;
                    }
                    address += u':' + port;
                }
            } else {
                // Without a heading the order is fixed: address, then name. Further fields are not
                // imported, but stay in `others` for the check for swapped columns.
                address = fields->value(0).trimmed();
                name = fields->value(1).simplified();
                others = fields->mid(1);
            }
        } else {
            const qsizetype space = line.indexOf(blank);
            address = space < 0 ? line : line.left(space);
            name = space < 0 ? QString() : line.mid(space).simplified();
            others = name.split(u' ', Qt::SkipEmptyParts);
        }
        if (!ip::parse_endpoint(address)) {
            // `others` is filled only for rows read without a heading, so a list with a heading is
            // never taken for swapped.
            const bool name_first = std::any_of(others.begin(), others.end(), [](const QString &field) {
                return ip::parse_endpoint(field.trimmed()).has_value();
            });
            if (name_first && swapped++ == 0)
                first_swapped =
                    QCoreApplication::translate("targets", "line %1: \"%2\"").arg(number).arg(line.left(80));
            // A first line that is no address is the columns' heading, unless an address follows in it.
            if (!is_first || name_first)
                list.problems << QCoreApplication::translate("targets", "line %1: \"%2\" is not a terminal's address")
                                     .arg(QString::number(number), diagnostics::printable(address, 80));
            continue;
        }
        list.terminals.push_back({address, name, number});
    }
    // Read line by line, such a list would be all problems and no terminal: said once, for what it is.
    if (swapped > 0 && swapped >= static_cast<int>(list.terminals.size()))
        fail(QCoreApplication::translate("targets",
                                         "the columns look swapped: %1 of the list's lines have a name first and "
                                         "the address after it (%2). Nothing was read; put the address first, "
                                         "or give the list a heading line such as \"名前,IPアドレス\".")
                 .arg(swapped)
                 .arg(first_swapped));
    return list;
}

// Works out what an import would add and changes nothing itself; `lines` are in the list's own
// form, as list_with_added() takes them.
ImportMerge merge_import(const QString &text, const ImportedList &imported, const QString &shown)
{
    ImportMerge merge;
    std::vector<ip::Endpoint> listed;
    for (const Target &target : listed_in(text, shown))
        listed.push_back(target.endpoint);
    for (const ImportedTerminal &terminal : imported.terminals) {
        const std::optional<ip::Endpoint> endpoint = ip::parse_endpoint(terminal.address);
        if (!endpoint)
            continue; // import_list() keeps none such
        if (std::find(listed.begin(), listed.end(), *endpoint) != listed.end()) {
            ++merge.already;
            continue;
        }
        // The new endpoint counts as listed from here on, so an address that stands twice in the
        // import gives one line, and its second row is counted in `already`.
        listed.push_back(*endpoint);
        merge.lines << terminal_line(terminal.address, terminal.name);
    }
    return merge;
}

// QSaveFile writes to a temporary file and puts it in place only at commit(), so a failed open, a
// short write or a failed commit leaves the old list as it was. The text is stored as UTF-8
// without a byte-order mark, and since the file is not opened in text mode, its line ends are
// kept.
void write_targets_text(const QString &path, const QString &text)
{
    QSaveFile file(path);
    const QByteArray bytes = text.toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        fail(QCoreApplication::translate("targets", "cannot write \"%1\": %2")
                 .arg(QDir::toNativeSeparators(path), file.errorString()));
}

} // namespace fleet
