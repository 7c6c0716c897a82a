/*
 * Turns the bytes of a CSV person list into preview rows for a table and export rows with JPEG
 * photos. The text is decoded, checked once from the start by RecordStream, then read again record
 * by record while pool jobs convert the photos. for_each_person runs this and hands results over
 * in list order; convert_person_list collects them in memory, and spool_person_list sends them to
 * a RowSpool on disk. Failed photos are noted by record number and do not end the load, whereas a
 * malformed list ends it with an exception.
 */
#include "add/person_list.h"

#include "add/csv_reader.h"
#include "add/row_spool.h"
#include "diagnostics/diagnostics.h"
#include "fileio/charset.h"
#include "fileio/file_io.h"
#include "image/photo_encoder.h"

#include <QStringDecoder>

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace add {
namespace {


// The fewest cells a record may have; further cells are ignored.
constexpr int kCells = 12;
// Index of the photo cell, counting from 0: it holds a path in the list and the picture's Base64
// text in the export.
constexpr int kPhotoCell = 9;
// A person list of many thousands of people is a few MB; photos are separate files.
constexpr qint64 kMaxListBytes = 64 * 1024 * 1024;

// Being noreturn, it can end a function that has a value to return, as RecordStream::next does.
[[noreturn]] void fail(const QString &message)
{
    throw LoadError(message.toStdString());
}

// Removes each U+0020 wherever it stands, so "090 1234" becomes "0901234". Other white space, such
// as the full-width space, stays.
QString without_blanks(QString cell)
{
    return cell.remove(u' ');
}

// Needs at least kCells cells; RecordStream hands out no shorter row, as its count ends before the
// first one.
PersonRecord record_of(const QStringList &cells)
{
    return PersonRecord{cells[0], cells[1], cells[2], cells[3], cells[4],  cells[5],
                        cells[6], cells[7], cells[8], cells[9], cells[10], cells[11]};
}

} // namespace

// The order here is the order of cells in record_of and convert, and has to change together with
// them. Rows are compared with the whole list, so a heading row with one cell more or less is not
// recognised as a header.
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

// The picture is encoded only when the texts are asked for, so a stored row carries the smaller
// JPEG bytes. Without a photo the cell becomes empty.
QStringList ExportRow::texts() const
{
    QStringList out = cells;
    if (out.size() > kPhotoCell)
        out[kPhotoCell] = QString::fromLatin1(photo_jpeg.toBase64());
    return out;
}

bool encoding_known(const QByteArray &name)
{
    return fileio::charset_known(name);
}

// True when the bytes are valid UTF-8 but the system's encoding would reject them or read other
// characters. Pure ASCII is left out early, and where the system's encoding is itself UTF-8 both
// readings agree and the answer is false.
bool utf8_read_otherwise(const QByteArray &bytes)
{
    const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii)
        return false;
    QStringDecoder utf8(QStringConverter::Utf8);
    const QString as_utf8 = utf8.decode(bytes);
    if (utf8.hasError())
        return false;
    QStringDecoder system(QStringConverter::System);
    const QString as_system = system.decode(bytes);
    return system.hasError() || as_system != as_utf8;
}

QByteArray read_person_list_file(const QString &path)
{
    // File errors become LoadError, so that callers such as csv_click have one type to catch for a
    // file that cannot be read.
    try {
        return fileio::read_whole(path, kMaxListBytes);
    } catch (const fileio::FileError &error) {
        throw LoadError(error.what());
    }
}

namespace {

// An empty encoding name means the system's encoding. An unknown name is a LoadError, and bytes
// that do not fit the encoding are an EncodingError; damaged text is not passed on with
// replacement characters.
QString decode(const QByteArray &bytes, const QByteArray &encoding)
{
    if (encoding.isEmpty()) {
        // The byte-order mark is kept, so that a header row carrying one reads as a record.
        QStringDecoder decoder(QStringConverter::System, QStringConverter::Flag::ConvertInitialBom);
        const QString text = decoder.decode(bytes);
        if (decoder.hasError())
            throw EncodingError("the file is not text in the system's encoding");
        return text;
    }
    if (!fileio::charset_known(encoding))
        throw LoadError(QStringLiteral("unknown encoding \"%1\"").arg(QString::fromLatin1(encoding)).toStdString());
    std::optional<QString> text = fileio::decode_charset(bytes, encoding);
    if (!text)
        throw EncodingError(QStringLiteral("the file is not %1 text").arg(QString::fromLatin1(encoding)).toStdString());
    return *std::move(text);
}

// The records of a list as a stream: a first reading counts them and finds the first fault, so that a
// malformed list fails before any photo is converted; the second hands them out one by one, never
// holding the whole list's cells.
class RecordStream
{
public:
    explicit RecordStream(const QString &text) : m_text(text)
    {
        CsvReader reader(m_text);
        try {
            while (const std::optional<CsvRow> row = reader.next()) {
                // Header rows are skipped wherever they stand, not just at the top, and do not
                // count as records.
                if (row->cells == person_list_header())
                    continue;
                if (row->cells.size() < kCells) {
                    m_fault = QStringLiteral("line %1: record %2 has %3 cells, %4 are needed")
                                  .arg(row->line)
                                  .arg(m_count + 1)
                                  .arg(row->cells.size())
                                  .arg(kCells);
                    break;
                }
                ++m_count;
            }
        } catch (const CsvError &error) {
            // Broken quoting, unlike a short row, fails at once, before any record is handed out.
            fail(QString::fromStdString(error.what()));
        }
    }
    // The records before the first fault.
    std::size_t count() const { return m_count; }
    // Why the list ends before its end; empty when it is whole.
    const QString &fault() const { return m_fault; }
    // The next record; only as many as count() are asked for.
    PersonRecord next()
    {
        // Skips headers just as the constructor does, so that the n-th call returns the n-th
        // record counted. Calls must not overlap, since they advance one shared reader.
        while (const std::optional<CsvRow> row = m_reader.next()) {
            if (row->cells != person_list_header())
                return record_of(row->cells);
        }
        fail(QStringLiteral("the list ended early"));
    }

private:
    // A reference, so the text must outlive the stream. It is declared before m_reader, whose
    // initialiser uses it.
    const QString &m_text;
    CsvReader m_reader{m_text};
    std::size_t m_count = 0;
    QString m_fault;
};

// A photo that cannot be read marks the record as failed and leaves it without a picture, but the
// record itself goes on. A record without a path is not a failure.
ConvertedRecord convert(const PersonRecord &record, int number, const std::atomic<bool> *stop,
                        const image::PhotoReader &read_photo)
{
    ConvertedRecord out;
    out.number = number;
    if (!record.photo_path.isEmpty()) {
        try {
            out.row.photo_jpeg = image::encode_photo_jpeg(record.photo_path, stop, read_photo);
        } catch (const image::ImageError &error) {
            out.photo_failed = true;
            out.photo_error = QString::fromStdString(error.what());
        }
    }
    // Names keep their blanks; the other fields lose them. The photo cell stays empty here because
    // ExportRow::texts fills it.
    out.row.cells = QStringList{
        record.name_sei,
        record.name_mei,
        without_blanks(record.age),
        without_blanks(record.gender),
        without_blanks(record.phone),
        without_blanks(record.email),
        without_blanks(record.address),
        without_blanks(record.whitelist),
        without_blanks(record.blacklist),
        QString(),
        without_blanks(record.other),
        without_blanks(record.workid),
    };
    return out;
}

// The cells are shown as the list has them, blanks included. A failed photo reads the same as a
// missing one, and the order matches the table's columns.
PreviewRow preview_of(const PersonRecord &record, int number, bool has_photo)
{
    return PreviewRow{
        QString::number(number),
        has_photo ? QStringLiteral("あり") : QStringLiteral("なし"),
        record.name_sei + u' ' + record.name_mei,
        record.age,
        record.gender,
        record.phone,
        record.email,
        record.address,
        record.other,
        record.workid,
    };
}

} // namespace

bool for_each_person(const QByteArray &bytes, const std::function<void(ConvertedRecord &&)> &take,
                     const LoadOptions &options)
{
    const QString text = decode(bytes, options.encoding);
    RecordStream records(text);
    const std::size_t count = records.count();
    if (options.counted)
        options.counted(static_cast<int>(count));
    // Records and their conversions wait in rings no larger than the pool's window: memory does not grow
    // with the length of the list. A record is read when its work starts; no work starts more than a
    // window ahead of the last record handed over, so its slot is free by then.
    const std::size_t window = static_cast<std::size_t>(std::max(options.jobs, 1)) * 2;
    // With 4 jobs the window is 8, so record index 9 uses slot 1. A list of 3 records needs 3
    // slots, and an empty one still gets 1, which keeps the modulo below from dividing by zero.
    const std::size_t places = std::min(window, std::max<std::size_t>(count, 1));
    std::vector<ConvertedRecord> ring(places);
    std::vector<PersonRecord> records_read(places);
    std::mutex reading;
    std::size_t read_so_far = 0;
    std::atomic<bool> stop{false};
    pool::Hooks hooks = options.hooks;
    // The caller's hooks are copied to add this run's own flag, which is also passed to each photo
    // conversion so that one in progress can see the stop.
    hooks.stop = &stop;
    const bool finished = pool::run_in_order(
        count, options.jobs, places,
        [&](std::size_t i) {
            PersonRecord record;
            {
                // Jobs may get here out of order while the stream can only go forward. If the job
                // for index 2 comes first, it reads records 0, 1 and 2 into their slots, and the
                // others later find theirs there. The copy lets the slow conversion run outside
                // the lock.
                const std::lock_guard lock(reading);
                while (read_so_far <= i)
                    records_read[read_so_far++ % places] = records.next();
                record = records_read[i % places];
            }
            ConvertedRecord converted = convert(record, static_cast<int>(i) + 1, &stop, options.read_photo);
            converted.preview = preview_of(record, converted.number, !converted.row.photo_jpeg.isEmpty());
            ring[i % places] = std::move(converted);
        },
        [&](std::size_t i) {
            // Moving the record out also takes its JPEG bytes from the ring, so they do not linger
            // until the slot is used again.
            ConvertedRecord record = std::move(ring[i % places]);
            if (record.photo_failed) {
                if (options.photo_error_lines_on_stderr)
                    diagnostics::print_error(QStringLiteral("画像読み取りエラー"));
                else
                    diagnostics::print_line(QStringLiteral("画像読み取りエラー"));
                diagnostics::print_error(record.photo_error);
            }
            take(std::move(record));
        },
        hooks);
    // A cancelled run returns before the fault is looked at, so a stop is not reported as a
    // malformed list.
    if (!finished)
        return false;
    // Thrown only after the good records have been handed over, which is how the table can show
    // the rows up to the faulty line.
    if (!records.fault().isEmpty())
        fail(records.fault());
    return true;
}

// Holds every row and its photo in memory, so its use grows with the list. If the list is faulty
// the exception discards the result, though the receiver has already had the previews.
PersonList convert_person_list(const QByteArray &bytes, const PreviewReceiver &receiver, const LoadOptions &options)
{
    PersonList result;
    const bool finished = for_each_person(
        bytes,
        [&](ConvertedRecord &&record) {
            if (receiver)
                receiver(record.preview);
            // The number counts records from 1, as in the preview's first column, and not lines of
            // the file.
            if (record.photo_failed)
                result.error_data.push_back(record.number);
            result.all_row_exceldata.push_back(std::move(record.row));
        },
        options);
    result.cancelled = !finished;
    return result;
}

SpooledList spool_person_list(const QByteArray &bytes, const PreviewReceiver &receiver, const LoadOptions &options,
                              const QString &spool_folder)
{
    SpooledList result;
    result.rows = std::make_shared<RowSpool>(spool_folder);
    const bool finished = for_each_person(
        bytes,
        [&](ConvertedRecord &&record) {
            // The row goes to disk before its preview is shown, so that a full disk stops the load there.
            result.rows->append(record.row);
            if (receiver)
                receiver(record.preview);
            if (record.photo_failed)
                result.error_data.push_back(record.number);
        },
        options);
    result.cancelled = !finished;
    // Only a complete run finishes the spool; after a cancellation the caller gets the unfinished
    // one with cancelled set, and csv_click drops it.
    if (finished)
        result.rows->finish();
    return result;
}

PersonList load_person_list(const QString &path, const PreviewReceiver &receiver)
{
    return convert_person_list(read_person_list_file(path), receiver);
}

} // namespace add
