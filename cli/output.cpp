#include "output.h"

#include "ip/json_value.h"
#include "ip/json_writer.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace cli {
namespace {

void write(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

bool is_terminal(std::FILE *stream)
{
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

QString json_line(const std::vector<std::pair<QString, QString>> &members)
{
    ip::JsonValue object(ip::JsonValue::Object{});
    for (const auto &[name, value] : members)
        object.set(name.toStdString(), value.toStdString());
    return QString::fromStdString(ip::to_json_text(object));
}

} // namespace

Output::Output(bool json) : m_json(json), m_stderr_is_terminal(is_terminal(stderr)) {}

void Output::result(const QString &address, bool ok, const QString &reason)
{
    const QString word = ok ? QStringLiteral("ok") : QStringLiteral("failed");
    record({{QStringLiteral("address"), address}, {QStringLiteral("result"), word}, {QStringLiteral("reason"), reason}},
           address + u' ' + word + (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason));
}

void Output::record(const std::vector<std::pair<QString, QString>> &members, const QString &text)
{
    end_progress();
    write(stdout, (m_json ? json_line(members) : text) + u'\n');
}

void Output::summary(std::size_t ok, std::size_t failed)
{
    end_progress();
    if (m_json) {
        ip::JsonValue counts(ip::JsonValue::Object{});
        counts.set("ok", static_cast<long long>(ok));
        counts.set("failed", static_cast<long long>(failed));
        ip::JsonValue line(ip::JsonValue::Object{});
        line.set("summary", counts);
        write(stdout, QString::fromStdString(ip::to_json_text(line)) + u'\n');
    } else {
        write(stdout, QStringLiteral("%1 ok, %2 failed\n").arg(ok).arg(failed));
    }
}

void Output::progress(const QString &text)
{
    if (!m_stderr_is_terminal)
        return;
    write(stderr, QStringLiteral("\r\x1b[K") + text);
    m_progress_shown = true;
}

void Output::end_progress()
{
    if (!m_progress_shown)
        return;
    write(stderr, QStringLiteral("\r\x1b[K"));
    m_progress_shown = false;
}

void print_error(const QString &message)
{
    write(stderr, QStringLiteral("velmora-cli: ") + message + u'\n');
}

} // namespace cli
