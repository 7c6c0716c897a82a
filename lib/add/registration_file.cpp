#include "add/registration_file.h"

#include <QSaveFile>

namespace add {
namespace {

void append_cell(QByteArray &out, const QString &cell)
{
    const QByteArray bytes = cell.toUtf8();
    const bool quoted = bytes.contains(',') || bytes.contains('"') || bytes.contains('\r') || bytes.contains('\n');
    if (!quoted) {
        out += bytes;
        return;
    }
    out += '"';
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

QByteArray registration_file_bytes(const std::vector<QStringList> &rows)
{
    QByteArray out;
    for (const QStringList &row : rows) {
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (i > 0)
                out += ',';
            append_cell(out, row[i]);
        }
        out += "\r\n";
    }
    return out;
}

void write_registration_file(const std::vector<QStringList> &rows)
{
    const QByteArray bytes = registration_file_bytes(rows);
    QSaveFile file(registration_file_path());
    if (!file.open(QIODevice::WriteOnly))
        throw ExportError(QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString()).toStdString());
    file.write(bytes);
    if (!file.commit())
        throw ExportError(QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString()).toStdString());
}

QString image_error_list_text(const std::vector<int> &record_numbers)
{
    QStringList numbers;
    for (const int number : record_numbers)
        numbers << QString::number(number);
    return u'[' + numbers.join(QStringLiteral(", ")) + u']';
}

} // namespace add
