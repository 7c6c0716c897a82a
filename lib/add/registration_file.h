#pragma once

#include "add/person_list.h"

#include <QByteArray>
#include <QSaveFile>
#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>
#include <vector>

namespace add {

class RowSpool;

// The registration file could not be written; the earlier file, if any, is left as it was.
class ExportError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// "./output.wds" in the working directory.
QString registration_file_path();

// One line per row, CR LF after each, UTF-8 without byte-order mark; a cell is quoted only when it
// holds a comma, a double quote, CR or LF, with its quotes doubled. The photo, in base64, never is.
QByteArray registration_line(const ExportRow &row);
QByteArray registration_file_bytes(const std::vector<ExportRow> &rows);

// Writes a registration file line by line, so that no more than one line is ever held; the file takes
// its place whole on commit(), or not at all. Throws ExportError.
class RegistrationFileWriter
{
public:
    explicit RegistrationFileWriter(const QString &path = registration_file_path());
    void append(const ExportRow &row);
    void commit();

private:
    [[noreturn]] void fail();
    QSaveFile m_file;
};

// Writes the rows to the registration file, whole or not at all. Throws ExportError.
void write_registration_file(const std::vector<ExportRow> &rows, const QString &path = registration_file_path());
// The same from a spool, one row in memory at a time. Throws ExportError, or SpoolError when the spool
// cannot be read back (the earlier file is left as it was).
void write_registration_file(const RowSpool &rows, const QString &path = registration_file_path());
// The same, telling `progress` how many rows are written after each; when it answers false, writing stops
// and the earlier file is left as it was. Returns whether the file was written.
bool write_registration_file(const RowSpool &rows, const QString &path,
                             const std::function<bool(std::size_t)> &progress);

// "[2, 5]", or "[]" when no photo failed.
QString image_error_list_text(const std::vector<int> &record_numbers);

} // namespace add
