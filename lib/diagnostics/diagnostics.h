#pragma once

class QString;

// The system's own diagnostic lines: plain lines without time stamp or level.
namespace diagnostics {

// One line on standard output as UTF-8, flushed at once so that it is never lost or interleaved.
void print_line(const QString &line);
// A failure's description on standard error.
void print_error(const QString &line);

} // namespace diagnostics
