#pragma once

class QString;

namespace ip {

// One line on standard output as UTF-8, flushed at once so that it is never lost or interleaved.
void print_line(const QString &line);
// A failure's description on standard error.
void print_error(const QString &line);

} // namespace ip
