/*
 * Writes single lines to the console streams, escaping characters that would act on the terminal.
 * Both print functions go through write_line(), which passes the line through printable(), so
 * callers need not escape first.
 */
#include "diagnostics/diagnostics.h"

#include <QString>

#include <cstdio>

namespace diagnostics {
namespace {

bool acts(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x061c || c == 0x200e || c == 0x200f ||
           (c >= 0x2028 && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

void write_line(std::FILE *stream, const QString &line)
{
    // The line break is added after escaping, so it is the one real line break written.
    const QByteArray bytes = printable(line).toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

void print_line(const QString &line)
{
    write_line(stdout, line);
}

void print_error(const QString &line)
{
    write_line(stderr, line);
}

QString printable(QStringView text)
{
    // Looks for the first character to escape; text without one is returned unchanged.
    qsizetype first = 0;
    while (first < text.size() && !acts(text[first].unicode()))
        ++first;
    if (first == text.size())
        return text.toString();
    QString out = text.left(first).toString();
    for (qsizetype i = first; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (!acts(c))
            out += QChar(c);
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else if (c == u'\t')
            out += QStringLiteral("\\t");
        else if (c < 0x100)
            out += QStringLiteral("\\x%1").arg(static_cast<unsigned>(c), 2, 16, QLatin1Char('0'));
        else
            out += QStringLiteral("\\u%1").arg(static_cast<unsigned>(c), 4, 16, QLatin1Char('0'));
    }
    return out;
}

QString printable(QStringView text, qsizetype limit)
{
    if (text.size() <= limit)
        return printable(text);
    // The limit counts UTF-16 units before escaping, so escapes and the "…" come on top: "a", a
    // line break and "bcd" cut to 3 give a\nb…, five characters.
    qsizetype cut = limit;
    if (cut > 0 && text[cut - 1].isHighSurrogate())
        --cut; // never half a character
    return printable(text.left(cut)) + QStringLiteral("…");
}

} // namespace diagnostics
