#pragma once

#include "ip/failure.h"
#include "json/json_value.h"

#include <QCoreApplication>
#include <QDateTime>

#include <QString>

#include <cstddef>
#include <cstdio>
#include <memory>

namespace cli {

// Texts for people go through Tr::translate("cli", ...): in the user's language, the catalogue's
// context "cli". JSON, exit statuses and what programs read never do.
using Tr = QCoreApplication;

// What the program prints: result lines and a summary on standard output, as plain text or as JSON
// lines; a status line on standard error while work runs, only when that is a terminal. A write to
// standard output that fails (a pipe closed early, a full disk) is remembered rather than fatal.
class Output
{
public:
    explicit Output(bool json);

    // One terminal's result: `ok`, `failed` or `skipped`, with the reason in a short phrase.
    // "<address> <word>: <reason>"; a reason that says what a failure came after ("after ui.json and 2 of 6
    // resources: ...") follows the word directly, and an ok result's reason (what it kept) is an aside.
    // A failure's kind, when known, gives the line's reason in the user's language; JSON keeps `reason`.
    // A terminal's name, from the targets file, follows its address: "127.0.0.1:21003 (本館 搬入口) ok".
    void result(const QString &address, const QString &word, const QString &reason, const ip::Failure &failure = {},
                const QString &name = {});
    // The same with the reason for people given apart from the one JSON keeps.
    void result_said(const QString &address, const QString &word, const QString &reason, const QString &said);
    void result_said(const QString &address, const QString &word, const QString &reason, const QString &said,
                     const ip::Failure &failure, const QString &name = {});
    // An ok result's reason is what the operation kept, written in parentheses: "ok (StartupLogo kept: ...)".
    void set_ok_reason_aside(bool aside) { m_ok_reason_aside = aside; }
    // Any other record: `text` as a line, or `object` as one JSON line.
    void record(const json::JsonValue &object, const QString &text);
    // A line for people only: written in text, left out of JSON.
    void text_only(const QString &text);
    // A night's summary starts with the night's date and time, so that a log appended night after night
    // reads by night.
    void summary(std::size_t ok, std::size_t failed, std::size_t skipped = 0, const QDateTime &night = {});
    // The status line at the bottom of the screen, redrawn after every line printed above it.
    void status(const QString &text);
    void end_status();

    bool json() const { return m_json; }
    // Whether a write to standard output has failed.
    bool broken() const;

private:
    void line(const QString &text);

    bool m_json;
    bool m_ok_reason_aside = false;
    QString m_status;
    bool m_stderr_is_terminal;
};

// Why a terminal was skipped, as stored and in JSON.
inline constexpr char kInterruptedReason[] = "interrupted";
inline constexpr char kOutputClosed[] = "standard output closed";
// A result's word (ok, failed, skipped) and a skip's reason, for people.
QString result_word(const QString &word);
QString said_reason(const QString &reason);
// A version's summary as the history stores it ("backup: 3 ok, 1 failed; changed ..."), for people;
// a summary written by hand is shown as it is.
QString said_summary(const QString &summary);
// A file's change in a version (added, changed, removed), for people.
QString said_change(const QString &word);

// Writes the text whole: to a console as UTF-16, elsewhere as UTF-8 in one write. False when it failed.
bool write_text(std::FILE *stream, const QString &text);

// A one-line error on standard error.
void print_error(const QString &message);

// For commands that only read: a reader that leaves before the end (`| head`) is no failure, so a closed
// standard output ends them quietly, with status 0.
void reader_may_leave();
// Whether standard output failed in a way worth an exit status.
bool output_failed();

// Sets up the standard streams: byte for byte as on Linux (no CR added on Windows), UTF-8 on a Windows
// console as UTF-16 whatever its code page, and terminal escapes where the console understands them.
void set_up_streams();

} // namespace cli
