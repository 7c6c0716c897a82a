#include "convert.h"

#include "targets.h"

#include "add/person_list.h"
#include "add/registration_file.h"
#include "diagnostics/diagnostics.h"

#include <QElapsedTimer>

#include <vector>

namespace cli {

int convert(const QString &list, const QString &output, int jobs, Output out)
{
    std::vector<int> image_errors;
    try {
        const QByteArray bytes = add::read_person_list_file(list);
        add::RegistrationFileWriter writer(output);
        int total = 0;
        QElapsedTimer clock;
        clock.start();
        add::LoadOptions options;
        options.jobs = jobs;
        options.counted = [&](int records) { total = records; };
        options.hooks.progress = [&](std::size_t done) {
            const double seconds = std::max(clock.elapsed(), qint64(1)) / 1000.0;
            out.progress(QStringLiteral("records: %1 / %2 (%3/s)")
                             .arg(done)
                             .arg(total)
                             .arg(static_cast<double>(done) / seconds, 0, 'f', 1));
        };
        add::for_each_person(
            bytes,
            [&](add::ConvertedRecord &&record) {
                if (record.photo_failed)
                    image_errors.push_back(record.number);
                writer.append(record.row);
            },
            options);
        writer.commit();
    } catch (const add::LoadError &error) {
        out.end_progress();
        throw UsageError(QStringLiteral("%1: %2").arg(list, QString::fromUtf8(error.what())).toStdString());
    } catch (const add::ExportError &error) {
        out.end_progress();
        throw UsageError(error.what());
    }
    out.end_progress();
    const QString errors = add::image_error_list_text(image_errors);
    out.record({{QStringLiteral("image_errors"), errors}, {QStringLiteral("output"), output}}, errors);
    return image_errors.empty() ? 0 : 1;
}

} // namespace cli
