#pragma once

#include <QStringList>
#include <QStringView>

#include <optional>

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

// Reads comma-separated text row by row, holding no more than the row it reads. A field may be enclosed in double quotes; inside them a doubled quote
// stands for one, and commas and line breaks belong to the field. CR, LF and CR LF end a row outside
// quotes, and a line end at the very end of the text starts no further row. A blank line is a row
// without cells. A quote inside an unquoted field is an ordinary character.
//
// Malformed, and a CsvError: a quoted field still open at the end of the text, and anything but a
// comma or a line end right after a closing quote (as in "ab"cd).
class CsvReader
{
public:
    // The text must outlive the reader.
    explicit CsvReader(QStringView text) : m_text(text) {}
    // The next row; nothing at the end of the text. Throws CsvError.
    std::optional<CsvRow> next();

private:
    QStringView m_text;
    qsizetype m_at = 0;
    int m_line = 1;
};

// Every row at once.
std::vector<CsvRow> read_csv(const QString &text);

} // namespace add
