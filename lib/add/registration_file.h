#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <stdexcept>
#include <vector>

namespace add {

// The registration file could not be written; the earlier file, if any, is left as it was.
class ExportError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// "./output.wds" in the working directory.
QString registration_file_path();

// One line per row, CR LF after each, UTF-8 without byte-order mark; a cell is quoted only when it
// holds a comma, a double quote, CR or LF, with its quotes doubled.
QByteArray registration_file_bytes(const std::vector<QStringList> &rows);

// Writes the rows to the registration file, whole or not at all. Throws ExportError.
void write_registration_file(const std::vector<QStringList> &rows);

// "[2, 5]", or "[]" when no photo failed.
QString image_error_list_text(const std::vector<int> &record_numbers);

} // namespace add
