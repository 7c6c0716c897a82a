#include "diagnostics/diagnostics.h"

#include <QString>

#include <cstdio>

namespace diagnostics {
namespace {

void write_line(std::FILE *stream, const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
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

} // namespace diagnostics
