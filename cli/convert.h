#pragma once

#include "output.h"

#include <QString>

namespace cli {

// Writes the registration file of a person list, streaming: records are converted `jobs` at a time and
// written in order, so memory stays the same however long the list. Prints the image error list as the
// panel does. Returns the exit status: 0, or 1 when a photo failed (the file is written all the same).
// Throws UsageError when the list cannot be read or the file cannot be written.
int convert(const QString &list, const QString &output, int jobs, Output out);

} // namespace cli
