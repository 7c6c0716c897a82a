/*
 * Turns export rows into comma-separated text and puts it in place as one file. Both routes,
 * gathering the text in memory and streaming it through RegistrationFileWriter, build their lines
 * with registration_line(), so they give the same bytes. The write_registration_file() overloads
 * open a writer, append the rows in order and commit last; an exception before that discards what
 * was written.
 */
#include "add/registration_file.h"

#include "add/row_spool.h"

#include <QDir>

namespace add {
namespace {

constexpr int kPhotoCell = 9;

void append_cell(QByteArray &out, const QString &cell)
{
    const QByteArray bytes = cell.toUtf8();
    // Looking at single bytes is enough: in UTF-8 every byte of a multi-byte character is 0x80 or
    // above, so none can pass for one of these four.
    const bool quoted = bytes.contains(',') || bytes.contains('"') || bytes.contains('\r') || bytes.contains('\n');
    if (!quoted) {
        out += bytes;
        return;
    }
    out += '"';
    // For example, a"b,c becomes "a""b,c".
    for (const char c : bytes) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

} // namespace

QString registration_file_path()
{
    return QStringLiteral("./output.wds");
}

QByteArray registration_line(const ExportRow &row)
{
    QByteArray out;
    // Base64 makes 4 characters of 3 bytes: a 30,000-byte photo reserves 40,256. Longer text cells
    // just make the buffer grow.
    out.reserve(row.photo_jpeg.size() * 4 / 3 + 256);
    for (qsizetype i = 0; i < row.cells.size(); ++i) {
        if (i > 0)
            out += ',';
        if (i == kPhotoCell && !row.photo_jpeg.isEmpty())
            out += row.photo_jpeg.toBase64(); // the base64 alphabet needs no quotes
        else
            append_cell(out, row.cells[i]);
    }
    out += "\r\n";
    return out;
}

QByteArray registration_file_bytes(const std::vector<ExportRow> &rows)
{
    QByteArray out;
    for (const ExportRow &row : rows)
        out += registration_line(row);
    return out;
}

RegistrationFileWriter::RegistrationFileWriter(const QString &path) : m_file(path)
{
    if (!m_file.open(QIODevice::WriteOnly))
        fail();
}

void RegistrationFileWriter::append(const ExportRow &row)
{
    const QByteArray line = registration_line(row);
    // A short count is a failure too, as is the -1 of an error.
    if (m_file.write(line) != line.size())
        fail();
}

void RegistrationFileWriter::commit()
{
    if (!m_file.commit())
        fail();
}

void RegistrationFileWriter::fail()
{
    throw ExportError(QStringLiteral("cannot write %1: %2")
                          .arg(QDir::toNativeSeparators(m_file.fileName()), m_file.errorString())
                          .toStdString());
}

void write_registration_file(const RowSpool &rows, const QString &path)
{
    RegistrationFileWriter writer(path);
    rows.for_each([&](const ExportRow &row) { writer.append(row); });
    writer.commit();
}

bool write_registration_file(const RowSpool &rows, const QString &path,
                             const std::function<bool(std::size_t)> &progress)
{
    // A type of its own, so that the catch below takes only a requested stop and lets write or
    // spool errors through.
    struct Stopped {};
    RegistrationFileWriter writer(path);
    std::size_t written = 0;
    try {
        rows.for_each([&](const ExportRow &row) {
            writer.append(row);
            // The count includes the row just appended, so the first call gets 1; false after the
            // last row still drops the file.
            if (!progress(++written))
                throw Stopped{};
        });
    } catch (const Stopped &) {
        return false; // the file is never committed: the earlier one stays
    }
    writer.commit();
    return true;
}

void write_registration_file(const std::vector<ExportRow> &rows, const QString &path)
{
    RegistrationFileWriter writer(path);
    for (const ExportRow &row : rows)
        writer.append(row);
    writer.commit();
}

QString image_error_list_text(const std::vector<int> &record_numbers)
{
    QStringList numbers;
    for (const int number : record_numbers)
        numbers << QString::number(number);
    return u'[' + numbers.join(QStringLiteral(", ")) + u']';
}

} // namespace add
