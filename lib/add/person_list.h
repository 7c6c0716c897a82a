#pragma once

#include "image/photo_encoder.h"
#include "pool/ordered_pool.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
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

// The list is not text in the encoding it was read with.
class EncodingError : public LoadError
{
public:
    using LoadError::LoadError;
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

// A registration file line (row_exceldata). The photo is held as its JPEG bytes and turned into base64
// only as the line is written: a third of the memory of the text.
struct ExportRow {
    QStringList cells;     // the twelve cells; the photo's (the tenth) is empty here
    QByteArray photo_jpeg; // empty when the record has no photo

    // The twelve cells as written, the photo in base64.
    QStringList texts() const;
};

// The ten values of a table row: number, photo marker, full name, age, gender, phone, e-mail,
// address, remark, user ID.
using PreviewRow = QStringList;
using PreviewReceiver = std::function<void(const PreviewRow &)>;

struct PersonList {
    std::vector<ExportRow> all_row_exceldata;
    std::vector<int> error_data; // numbers of the records whose photo failed, ascending
    bool cancelled = false;      // the load was stopped before its end; what it holds is incomplete
};

// One converted record, as handed over in record order.
struct ConvertedRecord {
    int number = 0;
    ExportRow row;
    PreviewRow preview;
    bool photo_failed = false;
    QString photo_error; // why, when it failed
};

struct LoadOptions {
    int jobs = pool::default_jobs(); // photos converted at once
    // Told how many records the list holds, once it has been read and before any photo is converted.
    std::function<void(int)> counted;
    // progress(records converted so far), idle() while waiting, cancelled() to stop.
    pool::Hooks hooks;
    // "画像読み取りエラー" goes to standard error instead, for a caller whose standard output is data.
    bool photo_error_lines_on_stderr = false;
    // The list's text encoding ("UTF-8", "Shift_JIS", ...); empty for the system's, with a byte-order mark
    // kept as a character. A named encoding drops a byte-order mark.
    QByteArray encoding;
    // How photos are read; empty: from their files.
    image::PhotoReader read_photo;
};

// Whether an encoding name can be read here.
bool encoding_known(const QByteArray &name);

// Whether the bytes are UTF-8 text beyond ASCII that the system's encoding reads otherwise: a list saved
// as UTF-8 without a byte-order mark (Notepad's default) on a Windows whose code page is not UTF-8.
bool utf8_read_otherwise(const QByteArray &bytes);

// The header row, skipped wherever it stands.
const QStringList &person_list_header();

// Reads the file's bytes (a regular file of at most 64 MB). Throws LoadError.
QByteArray read_person_list_file(const QString &path);

// Decodes the list with the system's text encoding, skips header rows and converts each record, its
// photo on one of `jobs` threads, handing each to `take` on the calling thread in record order. A photo
// that fails is reported ("画像読み取りエラー" on standard output) and leaves its record without a
// photo. Throws LoadError, after handing over the records before the fault. Returns false if cancelled.
bool for_each_person(const QByteArray &bytes, const std::function<void(ConvertedRecord &&)> &take,
                     const LoadOptions &options = {});

// The same, collected: the export rows and image error list, with each preview row handed to `receiver`
// as soon as its record is converted.
PersonList convert_person_list(const QByteArray &bytes, const PreviewReceiver &receiver,
                               const LoadOptions &options = {});
PersonList load_person_list(const QString &path, const PreviewReceiver &receiver);

class RowSpool;

// A load whose export rows wait in a spool file instead of memory, for a list of any size.
struct SpooledList {
    std::shared_ptr<RowSpool> rows;
    std::vector<int> error_data; // numbers of the records whose photo failed, ascending
    bool cancelled = false;      // the load was stopped before its end; what it holds is incomplete
};

// convert_person_list(), with each export row written to a new spool in `spool_folder` as it arrives.
// Throws LoadError, or SpoolError when the spool cannot be made or written; the spool goes with it.
SpooledList spool_person_list(const QByteArray &bytes, const PreviewReceiver &receiver, const LoadOptions &options,
                              const QString &spool_folder);

} // namespace add
