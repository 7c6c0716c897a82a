#include "output.h"

#include "diagnostics/diagnostics.h"
#include "history/backup_history.h"
#include "json/json_writer.h"


#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace cli {
namespace {

std::atomic<bool> g_stdout_broken{false};
std::atomic<bool> g_escapes{true};
std::atomic<bool> g_reader_may_leave{false};
// Whether the failed write met a reader that left (a closed pipe), rather than a full disk or a device error.
std::atomic<bool> g_reader_left{false};

#ifdef _WIN32
// A console puts a character together only when all its bytes arrive in one write, and shows UTF-8 only in
// its UTF-8 code page: it gets the text as UTF-16 instead, whole, in its own terms. Nothing is said about a
// console that is closed.
bool write_console(std::FILE *stream, const QString &text, bool *written)
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
        return false;
    std::fflush(stream);
    const auto *wide = reinterpret_cast<const wchar_t *>(text.utf16());
    qsizetype left = text.size();
    *written = true;
    while (left > 0) {
        DWORD chunk = static_cast<DWORD>(std::min<qsizetype>(left, 8192));
        if (chunk < left && QChar::isHighSurrogate(wide[chunk - 1]))
            --chunk; // a character is never split between two writes
        DWORD done = 0;
        if (!WriteConsoleW(handle, wide, chunk, &done, nullptr) || done == 0) {
            *written = false;
            errno = EPIPE; // the console went away: its reader left
            break;
        }
        wide += done;
        left -= done;
    }
    return true;
}
#endif

bool write(std::FILE *stream, const QString &text)
{
#ifdef _WIN32
    if (bool written = false; write_console(stream, text, &written))
        return written;
#endif
    // The streams are buffered (see set_up_streams), so a line leaves in one write.
    const QByteArray bytes = text.toUtf8();
    const bool written = std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream) ==
                             static_cast<std::size_t>(bytes.size()) &&
                         std::fflush(stream) == 0;
    if (!written)
        std::clearerr(stream);
    return written;
}

bool is_terminal(std::FILE *stream)
{
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}


} // namespace

QString result_word(const QString &word)
{
    if (word == QStringLiteral("ok"))
        return Tr::translate("cli", "ok");
    if (word == QStringLiteral("failed"))
        return Tr::translate("cli", "failed");
    if (word == QStringLiteral("skipped"))
        return Tr::translate("cli", "skipped");
    return word;
}

QString said_reason(const QString &reason)
{
    if (reason == QLatin1String(kInterruptedReason))
        return Tr::translate("cli", "interrupted");
    if (reason == QLatin1String(kOutputClosed))
        return Tr::translate("cli", "standard output closed");
    return reason;
}

QString said_summary(const QString &summary)
{
    return history::said_summary(summary);
}

QString said_change(const QString &word)
{
    if (word == QStringLiteral("added"))
        return Tr::translate("cli", "added");
    if (word == QStringLiteral("changed"))
        return Tr::translate("cli", "changed");
    if (word == QStringLiteral("removed"))
        return Tr::translate("cli", "removed");
    return word;
}

Output::Output(bool json) : m_json(json), m_stderr_is_terminal(is_terminal(stderr) && g_escapes.load()) {}

bool Output::broken() const
{
    return g_stdout_broken.load();
}

void Output::line(const QString &text)
{
    if (g_stdout_broken.load())
        return;
    const bool shown = !m_status.isEmpty() && m_stderr_is_terminal;
    if (shown)
        write(stderr, QStringLiteral("\r\x1b[K"));
    // A line may carry what a terminal sent: it never acts on the console.
    errno = 0;
    if (!write(stdout, diagnostics::printable(text) + u'\n')) {
        const int error = errno;
        g_stdout_broken = true;
        g_reader_left = error == EPIPE;
        // Only a closed pipe is a reader who left; a full disk or a failing device loses what was asked for.
        if (!(g_reader_may_leave.load() && g_reader_left.load()))
            print_error(error == EPIPE || error == 0
                            ? Tr::translate("cli", "cannot write to standard output; starting nothing new")
                            : Tr::translate("cli", "cannot write to standard output (%1); starting nothing new")
                                  .arg(QString::fromLocal8Bit(std::strerror(error))));
    }
    if (shown)
        write(stderr, m_status);
}

void Output::result(const QString &address, const QString &word, const QString &reason, const ip::Failure &failure,
                    const QString &name)
{
    result_said(address, word, reason, failure ? ip::describe(failure) : said_reason(reason), failure, name);
}

void Output::result_said(const QString &address, const QString &word, const QString &reason, const QString &said)
{
    result_said(address, word, reason, said, {});
}

void Output::result_said(const QString &address, const QString &word, const QString &reason, const QString &shown,
                         const ip::Failure &failure, const QString &name)
{
    json::JsonValue object(json::JsonValue::Object{});
    object.set("address", address.toStdString());
    if (!name.isEmpty())
        object.set("name", name.toStdString());
    object.set("result", word.toStdString());
    object.set("reason", reason.toStdString());
    if (failure)
        object.set("failure", ip::key_of(failure.kind).toStdString());
    QString text = (name.isEmpty() ? address : Tr::translate("cli", "%1 (%2)").arg(address, name)) + u' ' +
                   result_word(word);
    if (!shown.isEmpty() && word == QStringLiteral("ok") && m_ok_reason_aside)
        text += Tr::translate("cli", " (%1)").arg(shown);
    else if (!shown.isEmpty())
        text += QStringLiteral(": ") + shown;
    record(object, text);
}

void Output::record(const json::JsonValue &object, const QString &text)
{
    line(m_json ? QString::fromStdString(json::to_json_text(object)) : text);
}

void Output::text_only(const QString &text)
{
    if (!m_json)
        line(text);
}

void Output::summary(std::size_t ok, std::size_t failed, std::size_t skipped, const QDateTime &night)
{
    end_status();
    json::JsonValue counts(json::JsonValue::Object{});
    counts.set("ok", static_cast<long long>(ok));
    counts.set("failed", static_cast<long long>(failed));
    if (skipped > 0)
        counts.set("skipped", static_cast<long long>(skipped));
    json::JsonValue object(json::JsonValue::Object{});
    object.set("summary", counts);
    QString text = Tr::translate("cli", "%1 ok, %2 failed").arg(ok).arg(failed);
    if (skipped > 0)
        text += Tr::translate("cli", ", %1 skipped").arg(skipped);
    if (night.isValid()) {
        object.set("time", night.toUTC().toString(Qt::ISODate).toStdString());
        text = night.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm ")) + text;
    }
    record(object, text);
}

void Output::status(const QString &text)
{
    if (!m_stderr_is_terminal || text == m_status)
        return;
    m_status = text;
    write(stderr, QStringLiteral("\r\x1b[K") + text);
}

void Output::end_status()
{
    if (m_status.isEmpty())
        return;
    if (m_stderr_is_terminal)
        write(stderr, QStringLiteral("\r\x1b[K"));
    m_status.clear();
}

void reader_may_leave()
{
    g_reader_may_leave = true;
}

bool output_failed()
{
    return g_stdout_broken.load() && !(g_reader_may_leave.load() && g_reader_left.load());
}

bool write_text(std::FILE *stream, const QString &text)
{
    return write(stream, text);
}

void print_error(const QString &message)
{
    write(stderr, QStringLiteral("velmora-cli: ") + diagnostics::printable(message) + u'\n');
}

void set_up_streams()
{
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
    // Text reaches a console as UTF-16 (see write), so its code page stays as it is, and so does what a hook
    // writes to it. Elsewhere a whole line leaves in one write: Windows' C library would send unbuffered
    // bytes one by one.
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    std::setvbuf(stderr, nullptr, _IOFBF, 1 << 16);
    // The status line needs escape sequences: without them, none is shown.
    const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    g_escapes = GetConsoleMode(console, &mode) &&
                SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
#else
    // A closed pipe is a failed write to be told about, not a signal that ends the process.
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

} // namespace cli
