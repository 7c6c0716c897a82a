#pragma once

#include "output.h"

#include <QString>

#include <functional>

namespace cli {

struct ConvertOptions {
    QString list;
    QString output; // "-" for standard output
    int jobs = 1;
    QByteArray encoding; // empty: the system's
    std::function<bool()> stop; // true starts no further photo; the registration file is then not written
};

// Writes the registration file of a person list, streaming: records are converted `jobs` at a time and
// written in order, so memory stays the same however long the list. Prints the image error list as the
// panel does, then a summary. A regular file is replaced whole or not at all; an existing output that is
// not one (a device, a pipe) is written into, never replaced. Returns the exit status: 0, 1 when a photo
// failed (the file is written all the same) or standard output could not be written, 130 when stopped.
// Throws UsageError when the list cannot be read, is the output itself, or the output cannot be written.
int convert(const ConvertOptions &options, Output &out);

} // namespace cli
