#include "add/person_list.h"

#include "add/csv_reader.h"
#include "add/photo_encoder.h"
#include "diagnostics/diagnostics.h"

#include <QFile>
#include <QStringDecoder>

namespace add {
namespace {

constexpr int kCells = 12;

[[noreturn]] void fail(const QString &message)
{
    throw LoadError(message.toStdString());
}

QString without_blanks(QString cell)
{
    return cell.remove(u' ');
}

PersonRecord record_of(const QStringList &cells)
{
    return PersonRecord{cells[0], cells[1], cells[2], cells[3], cells[4],  cells[5],
                        cells[6], cells[7], cells[8], cells[9], cells[10], cells[11]};
}

} // namespace

const QStringList &person_list_header()
{
    static const QStringList header = {
        QStringLiteral("姓"),
        QStringLiteral("名"),
        QStringLiteral("年齢"),
        QStringLiteral("性別"),
        QStringLiteral("電話番号"),
        QStringLiteral("メールアドレス"),
        QStringLiteral("住所"),
        QStringLiteral("ホワイトリスト"),
        QStringLiteral("ブラックリスト"),
        QStringLiteral("画像パス"),
        QStringLiteral("備考"),
        QStringLiteral("ユーザID"),
    };
    return header;
}

QByteArray read_person_list_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("%1: %2").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        fail(QStringLiteral("%1: %2").arg(path, file.errorString()));
    return bytes;
}

PersonList load_person_list(const QString &path, const PreviewReceiver &receiver)
{
    return convert_person_list(read_person_list_file(path), receiver);
}

PersonList convert_person_list(const QByteArray &bytes, const PreviewReceiver &receiver)
{
    // The byte-order mark is kept, so that a header row carrying one reads as a record.
    QStringDecoder decoder(QStringConverter::System, QStringConverter::Flag::ConvertInitialBom);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        fail(QStringLiteral("the file is not text in the system's encoding"));

    std::vector<CsvRow> rows;
    try {
        rows = read_csv(text);
    } catch (const CsvError &error) {
        fail(QString::fromStdString(error.what()));
    }

    PersonList result;
    int number = 0;
    for (const CsvRow &row : rows) {
        if (row.cells == person_list_header())
            continue;
        ++number;
        if (row.cells.size() < kCells)
            fail(QStringLiteral("line %1: record %2 has %3 cells, %4 are needed")
                     .arg(row.line)
                     .arg(number)
                     .arg(row.cells.size())
                     .arg(kCells));
        const PersonRecord record = record_of(row.cells);

        QString photo;
        if (!record.photo_path.isEmpty()) {
            try {
                photo = encode_photo(record.photo_path);
            } catch (const ImageError &error) {
                diagnostics::print_line(QStringLiteral("画像読み取りエラー"));
                diagnostics::print_error(QString::fromStdString(error.what()));
                result.error_data.push_back(number);
            }
        }

        ExportRow row_exceldata = {
            record.name_sei,
            record.name_mei,
            without_blanks(record.age),
            without_blanks(record.gender),
            without_blanks(record.phone),
            without_blanks(record.email),
            without_blanks(record.address),
            without_blanks(record.whitelist),
            without_blanks(record.blacklist),
            photo,
            without_blanks(record.other),
            without_blanks(record.workid),
        };
        const PreviewRow preview = {
            QString::number(number),
            photo.isEmpty() ? QStringLiteral("なし") : QStringLiteral("あり"),
            record.name_sei + u' ' + record.name_mei,
            record.age,
            record.gender,
            record.phone,
            record.email,
            record.address,
            record.other,
            record.workid,
        };
        if (receiver)
            receiver(preview);
        result.all_row_exceldata.push_back(std::move(row_exceldata));
    }
    return result;
}

} // namespace add
