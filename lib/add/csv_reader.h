#pragma once

#include <QStringList>

#include <stdexcept>
#include <vector>

namespace add {

// CSV text that cannot be read; what() names the line.
class CsvError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct CsvRow {
    int line = 0; // where the row starts, counting from 1
    QStringList cells;
};

// Reads comma-separated text. A field may be enclosed in double quotes; inside them a doubled quote
// stands for one, and commas and line breaks belong to the field. CR, LF and CR LF end a row outside
// quotes, and a line end at the very end of the text starts no further row. A blank line is a row
// without cells. A quote inside an unquoted field is an ordinary character.
//
// Malformed, and a CsvError: a quoted field still open at the end of the text, and anything but a
// comma or a line end right after a closing quote (as in "ab"cd).
std::vector<CsvRow> read_csv(const QString &text);

} // namespace add
