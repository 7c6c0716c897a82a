#pragma once

#include <QString>
#include <QStringView>

// The system's own diagnostic lines: plain lines without time stamp or level.
namespace diagnostics {

// One line on standard output as UTF-8, flushed at once so that it is never lost or interleaved.
void print_line(const QString &line);
// A failure's description on standard error.
void print_error(const QString &line);

// The text with every character that would act rather than show on a console or in a log (control
// characters, line and paragraph separators, bidirectional overrides) written as an escape ("\n",
// "\x1b", "\u202e"), so that text from outside can neither erase, redraw nor reorder what a line says, nor start
// a new one. Everything else, Japanese included, stays as it is.
QString printable(QStringView text);
// As printable, cut to `limit` characters with "…" when longer.
QString printable(QStringView text, qsizetype limit);

} // namespace diagnostics
