/*
 * Converts a person list into registration lines, one record at a time, and writes them to a file,
 * a device or standard output. The options are checked first, then the list is read whole, and
 * only then is the output opened as a Sink. Each converted record is counted and appended in a
 * callback, and the Sink is committed once the loop has ended without being stopped. When standard
 * output carries the registration lines, errors and the summary go to standard error, so the two
 * never mix.
 */
#include "convert.h"

#include "commands.h"

#include "add/person_list.h"
#include "add/registration_file.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <memory>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace cli {
namespace {

// Also used once the run has begun: a list that cannot be read ends in the same exception as a
// wrong option.
[[noreturn]] void fail(const QString &message)
{
    throw UsageError(message.toStdString());
}

// The same file, however it is named (a link, "./x", another case on Windows).
bool same_file(const QString &a, const QString &b)
{
#ifdef _WIN32
    const QString first = QFileInfo(a).canonicalFilePath();
    // The canonical path is empty for a file that does not exist. Without the first test, two
    // missing files would count as the same one.
    return !first.isEmpty() && first.compare(QFileInfo(b).canonicalFilePath(), Qt::CaseInsensitive) == 0;
#else
    struct stat first = {};
    struct stat second = {};
    // The device is compared along with the inode, since inode numbers are unique only within one
    // file system. An output that does not exist yet makes stat fail and so counts as different.
    return ::stat(QFile::encodeName(a).constData(), &first) == 0 &&
           ::stat(QFile::encodeName(b).constData(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
#endif
}

// Where the lines go: a regular file through a save file (whole or not at all), anything else directly.
class Sink
{
public:
    explicit Sink(const QString &output) : m_output(output)
    {
        // Opening here, in the constructor, refuses an unusable output before any person is
        // converted. Exactly one way of writing is set up, and m_file being null marks the direct
        // one. "-" is tested first, so a file of that name has to be given as "./-".
        const QFileInfo info(output);
        if (output == QStringLiteral("-")) {
            if (!m_direct.open(stdout, QIODevice::WriteOnly))
                fail(Tr::translate("cli", "cannot write to standard output"));
        } else if (info.exists() && !info.isFile()) {
            if (info.isDir())
                fail(Tr::translate("cli", "cannot write \"%1\": it is a folder").arg(QDir::toNativeSeparators(output)));
            // A device or a pipe: opened as it is, never replaced by a file of that name.
            m_direct.setFileName(output);
            if (!m_direct.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
                fail(QStringLiteral("cannot write \"%1\": %2")
                         .arg(QDir::toNativeSeparators(output), m_direct.errorString()));
        } else {
            try {
                m_file = std::make_unique<add::RegistrationFileWriter>(output);
            } catch (const add::ExportError &error) {
                throw UsageError(error.what());
            }
        }
    }

    void append(const add::ExportRow &row)
    {
        if (m_file) {
            m_file->append(row);
            return;
        }
        // A short write counts as a failure, and the flush makes an error show at the line that
        // caused it. Lines sent earlier on this path cannot be taken back.
        const QByteArray line = add::registration_line(row);
        if (m_direct.write(line) != line.size() || !m_direct.flush())
            throw add::ExportError(QStringLiteral("cannot write \"%1\": %2")
                                       .arg(shown(), m_direct.errorString())
                                       .toStdString());
    }

    void commit()
    {
        // Written directly, the lines are already out and nothing is left to do.
        if (m_file)
            m_file->commit();
    }

    QString shown() const
    {
        return m_output == QStringLiteral("-") ? Tr::translate("cli", "standard output")
                                               : QDir::toNativeSeparators(m_output);
    }

private:
    QString m_output;
    std::unique_ptr<add::RegistrationFileWriter> m_file;
    QFile m_direct;
};

} // namespace

int convert(const ConvertOptions &options, Output &out)
{
    // Has to come before the Sink, which would otherwise replace the list with its own conversion.
    // "-" is no path, so it is not compared.
    if (options.output != QStringLiteral("-") && same_file(options.list, options.output))
        fail(Tr::translate("cli", "the output \"%1\" is the person list itself; nothing was written")
                 .arg(QDir::toNativeSeparators(options.output)));
    // Checked before the list is read, so that a misspelt name is not reported as a fault in the
    // list.
    if (!options.encoding.isEmpty() && !add::encoding_known(options.encoding))
        fail(Tr::translate("cli", "unknown encoding \"%1\" (e.g. UTF-8, Shift_JIS)").arg(QString::fromLatin1(options.encoding)));
    std::vector<int> image_errors;
    int records = 0;
    int photos_encoded = 0;
    bool stopped = false;
    // Kept outside the try block because the Sink is gone by the time the closing messages need
    // its name.
    QString written_to;
    // A list saved as UTF-8 without a mark, where the system's encoding is another: the fault is the encoding.
    bool utf8_unnamed = false;
    const QString utf8_hint = Tr::translate("cli", "the list is UTF-8 text, which this system's encoding reads otherwise: "
                                             "name it with --encoding UTF-8");
    try {
        const QByteArray bytes = add::read_person_list_file(options.list);
        utf8_unnamed = options.encoding.isEmpty() && add::utf8_read_otherwise(bytes);
        // Only a warning, and only when no encoding was named; the conversion goes on.
        if (options.encoding.isEmpty() && bytes.startsWith("\xEF\xBB\xBF"))
            print_error(Tr::translate("cli", "the list starts with a UTF-8 byte-order mark (Excel's \"CSV UTF-8\"), so its "
                                       "header row is read as person #1; --encoding UTF-8 reads it as a header"));
        // Made after the list has been read, so a list that cannot be read leaves the output
        // untouched. It lives inside the try block: an exception or an interrupt destroys it
        // uncommitted.
        Sink sink(options.output);
        written_to = sink.shown();
        int total = 0;
        QElapsedTimer clock;
        clock.start();
        add::LoadOptions load;
        load.jobs = options.jobs;
        load.encoding = options.encoding;
        load.photo_error_lines_on_stderr = out.json() || options.output == QStringLiteral("-");
        load.counted = [&](int count) { total = count; };
        load.hooks.progress = [&](std::size_t done) {
            // At least 1 ms is assumed, which avoids a division by zero on the first records. 50
            // records after 2500 ms show as 20.0/s.
            const double seconds = std::max(clock.elapsed(), qint64(1)) / 1000.0;
            out.status(Tr::translate("cli", "records: %1 / %2 (%3/s)")
                           .arg(done)
                           .arg(total)
                           .arg(static_cast<double>(done) / seconds, 0, 'f', 1));
        };
        load.hooks.cancelled = options.stop;
        stopped = !add::for_each_person(
            bytes,
            [&](add::ConvertedRecord &&record) {
                // A person whose photo failed is still written as a row. A record with neither a
                // photo nor a failure adds only to `records`: one good photo, one failed and one
                // absent give 3 records, 1 photo and 1 image error.
                ++records;
                if (record.photo_failed)
                    image_errors.push_back(record.number);
                if (!record.row.photo_jpeg.isEmpty())
                    ++photos_encoded;
                sink.append(record.row);
            },
            load);
        // Inside the try block, so an ExportError from the commit is handled like one from an
        // append.
        if (!stopped)
            sink.commit();
    } catch (const add::EncodingError &error) {
        // Each way out ends the status line before it prints or throws.
        out.end_status();
        // The hint depends on what is known: UTF-8 is named if the bytes look like it, an encoding
        // is asked for if none was given, and otherwise the one given is doubted.
        fail(QStringLiteral("%1: %2; %3")
                 .arg(options.list, QString::fromUtf8(error.what()),
                      utf8_unnamed ? utf8_hint
                      : options.encoding.isEmpty()
                          ? Tr::translate("cli", "name its encoding with --encoding (e.g. UTF-8, or Shift_JIS for a list "
                                           "saved by Japanese Excel)")
                          : Tr::translate("cli", "is it in another encoding?")));
    } catch (const add::LoadError &error) {
        out.end_status();
        // A list read in the wrong encoding can also fail as bad content, so the UTF-8 hint is
        // added here too.
        fail(QStringLiteral("%1: %2").arg(options.list, QString::fromUtf8(error.what())) +
             (utf8_unnamed ? QStringLiteral("; ") + utf8_hint : QString()));
    } catch (const add::ExportError &error) {
        out.end_status();
        // Standard output that cannot be written is a failed run, like any other output that fails later.
        if (options.output == QStringLiteral("-")) {
            print_error(QString::fromUtf8(error.what()));
            return 1;
        }
        throw UsageError(error.what());
    }
    out.end_status();
    if (stopped) {
        print_error(Tr::translate("cli", "interrupted: %1 was not written").arg(written_to));
        // 130 is the shell convention for an interrupt, 128 plus signal number 2.
        return 130;
    }
    const QString errors = add::image_error_list_text(image_errors);
    const int photos = photos_encoded;
    // Said only when every photo that was tried failed, since a wrong working directory breaks all
    // relative paths at once. A single good photo silences it.
    if (photos == 0 && !image_errors.empty())
        print_error(Tr::translate("cli", "no photo could be read; relative photo paths are read from the working directory, "
                                   "%1")
                        .arg(QDir::toNativeSeparators(QDir::currentPath())));
    const QString summary = Tr::translate("cli", "%1 records, %2 photos, %3 image errors: %4")
                                .arg(records)
                                .arg(photos)
                                .arg(image_errors.size())
                                .arg(written_to);
    // Standard output may be the registration file itself: then what is said goes to standard error.
    if (options.output == QStringLiteral("-")) {
        print_error(errors);
        print_error(summary);
    } else {
        json::JsonValue numbers(json::JsonValue::Array{});
        for (const int number : image_errors)
            numbers.as_array().push_back(json::JsonValue(number));
        json::JsonValue object(json::JsonValue::Object{});
        object.set("records", records);
        object.set("photos", photos);
        object.set("image_errors", numbers);
        object.set("output", options.output.toStdString());
        // In JSON the failed numbers are already in the object, so one record is enough; text
        // prints them on a line of their own before the summary.
        if (!out.json())
            out.record(object, errors);
        out.record(object, summary);
    }
    // Failed photos give 1 even though the output is complete and committed.
    return image_errors.empty() && !out.broken() ? 0 : 1;
}

} // namespace cli
