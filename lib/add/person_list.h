#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>
#include <vector>

namespace add {

// A person list that cannot be loaded as a whole: unreadable, not in the system's text encoding,
// malformed CSV, or a record with fewer than twelve cells.
class LoadError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// One person of the list, cell by cell.
struct PersonRecord {
    QString name_sei;
    QString name_mei;
    QString age;
    QString gender;
    QString phone;
    QString email;
    QString address;
    QString whitelist;
    QString blacklist;
    QString photo_path;
    QString other;
    QString workid;
};

// The twelve cells of a registration file line (row_exceldata).
using ExportRow = QStringList;
// The ten values of a table row: number, photo marker, full name, age, gender, phone, e-mail,
// address, remark, user ID.
using PreviewRow = QStringList;
using PreviewReceiver = std::function<void(const PreviewRow &)>;

struct PersonList {
    std::vector<ExportRow> all_row_exceldata;
    std::vector<int> error_data; // numbers of the records whose photo failed, ascending
};

// The header row, skipped wherever it stands.
const QStringList &person_list_header();

// Loads the person list at `path`: decodes it with the system's text encoding, skips header rows,
// encodes each record's photo and hands each preview row to `receiver` as soon as its record is
// converted. A photo that fails is reported and leaves its record without a photo. Throws LoadError.
PersonList load_person_list(const QString &path, const PreviewReceiver &receiver);
// The two halves of a load: reading the file's bytes, and converting them.
QByteArray read_person_list_file(const QString &path);
PersonList convert_person_list(const QByteArray &bytes, const PreviewReceiver &receiver);

} // namespace add
