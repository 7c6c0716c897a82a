// The C++ side of the benchmarks in bench/: runs one piece of work over a person list (or a JSON file)
// so that a driver can time it as a whole process.
//
//   bench_load load LIST.csv OUTPUT [JOBS]  a load and export with every row held in memory
//   bench_load spool LIST.csv OUTPUT [JOBS] the person list panel's load and export, without widgets: rows
//                                           spooled in the temporary folder
//   bench_load floor LIST.csv               TurboJPEG decode and quality-75 encode of each photo, no resize
//   bench_load jpegs LIST.csv DIR           each record's JPEG as this tool makes it, as DIR/<n>.jpg
//   bench_load legacy LIST.csv DIR          the same through GraphicsMagick alone, as the tool used to
//   bench_load json FILE ROUNDS             parse and write FILE ROUNDS times, then parse it alone ROUNDS
//                                           times; prints ms per round of each
#include "add/person_list.h"
#include "add/registration_file.h"
#include "add/row_spool.h"
#include "image/photo_encoder.h"
#include "json/json_reader.h"
#include "json/json_writer.h"

#include <Magick++.h>
#include <turbojpeg.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>

#include <cstdio>
#include <vector>

namespace {

QByteArray read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}

void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// The photo paths of a list written by bench/photos.py: one record per line, the path in cell 10.
QStringList photo_paths(const QString &list)
{
    QStringList paths;
    const QList<QByteArray> lines = read(list).split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> cells = lines[i].trimmed().split(',');
        if (cells.size() >= 12)
            paths << QString::fromUtf8(cells[9]);
    }
    return paths;
}

int load(const QString &list, const QString &output, int jobs)
{
    add::LoadOptions options;
    if (jobs > 0)
        options.jobs = jobs;
    const add::PersonList people = add::convert_person_list(add::read_person_list_file(list), nullptr, options);
    add::write_registration_file(people.all_row_exceldata, output);
    qint64 encoded = 0;
    for (const add::ExportRow &row : people.all_row_exceldata)
        encoded += row.photo_jpeg.size();
    std::printf("records %zu encoded_bytes %lld\n", people.all_row_exceldata.size(), static_cast<long long>(encoded));
    return 0;
}

int spool(const QString &list, const QString &output, int jobs)
{
    add::LoadOptions options;
    if (jobs > 0)
        options.jobs = jobs;
    QElapsedTimer clock;
    clock.start();
    const add::SpooledList people =
        add::spool_person_list(add::read_person_list_file(list), nullptr, options, QDir::tempPath());
    const qint64 load_ms = clock.restart();
    add::write_registration_file(*people.rows, output);
    std::printf("records %zu load_ms %lld export_ms %lld\n", people.rows->size(), static_cast<long long>(load_ms),
                static_cast<long long>(clock.elapsed()));
    return 0;
}

int floor(const QString &list)
{
    tjhandle decoder = tjInitDecompress();
    tjhandle encoder = tjInitCompress();
    std::vector<unsigned char> pixels;
    qint64 total = 0;
    for (const QString &path : photo_paths(list)) {
        const QByteArray bytes = read(path);
        const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
        int width = 0, height = 0, sampling = 0, colourspace = 0;
        tjDecompressHeader3(decoder, data, static_cast<unsigned long>(bytes.size()), &width, &height, &sampling,
                            &colourspace);
        pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
        tjDecompress2(decoder, data, static_cast<unsigned long>(bytes.size()), pixels.data(), width, 0, height,
                      TJPF_RGB, TJFLAG_ACCURATEDCT);
        unsigned char *jpeg = nullptr;
        unsigned long size = 0;
        tjCompress2(encoder, pixels.data(), width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_420, 75,
                    TJFLAG_ACCURATEDCT);
        total += static_cast<qint64>(size);
        tjFree(jpeg);
    }
    tjDestroy(decoder);
    tjDestroy(encoder);
    std::printf("encoded_bytes %lld\n", static_cast<long long>(total));
    return 0;
}

int jpegs(const QString &list, const QString &directory)
{
    int n = 0;
    for (const QString &path : photo_paths(list))
        write(QStringLiteral("%1/%2.jpg").arg(directory).arg(++n), image::encode_photo_jpeg(path));
    return 0;
}

// What the tool did before: GraphicsMagick decodes, resizes with its Lanczos filter and encodes.
int legacy(const QString &list, const QString &directory)
{
    Magick::InitializeMagick(nullptr);
    int n = 0;
    for (const QString &path : photo_paths(list)) {
        const QByteArray bytes = read(path);
        Magick::Image image;
        image.magick("JPEG");
        image.read(Magick::Blob(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        if (image.columns() < static_cast<unsigned>(image::basewidth)) {
            const double ratio = static_cast<double>(image::basewidth) / static_cast<double>(image.columns());
            Magick::Geometry size(image::basewidth, static_cast<unsigned>(static_cast<double>(image.rows()) * ratio));
            size.aspect(true);
            image.filterType(Magick::LanczosFilter);
            image.resize(size);
        }
        image.strip();
        image.type(Magick::TrueColorType);
        image.magick("JPEG");
        image.quality(75);
        Magick::Blob jpeg;
        image.write(&jpeg);
        write(QStringLiteral("%1/%2.jpg").arg(directory).arg(++n),
              QByteArray(static_cast<const char *>(jpeg.data()), static_cast<qsizetype>(jpeg.length())));
    }
    return 0;
}

int json_round_trip(const QString &path, int rounds)
{
    const QByteArray text = read(path);
    std::string written;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < rounds; ++i) {
        const json::JsonValue value =
            json::parse_json(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
        written = json::to_json_text(value);
    }
    const double round_trip_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6 / rounds;
    clock.restart();
    std::size_t members = 0;
    for (int i = 0; i < rounds; ++i) {
        const json::JsonValue value =
            json::parse_json(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
        members += value.is_object() ? value.as_object().size() : 0;
    }
    const double read_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6 / rounds;
    std::printf("ms_per_round %.3f read_ms_per_round %.3f members %zu\n", round_trip_ms, read_ms,
                members / static_cast<std::size_t>(rounds));
    write(path + QStringLiteral(".out"), QByteArray::fromStdString(written));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QString mode = args.value(1);
    if (mode == QStringLiteral("load") && args.size() >= 4)
        return load(args[2], args[3], args.value(4).toInt());
    if (mode == QStringLiteral("spool") && args.size() >= 4)
        return spool(args[2], args[3], args.size() > 4 ? args[4].toInt() : 0);
    if (mode == QStringLiteral("floor") && args.size() == 3)
        return floor(args[2]);
    if (mode == QStringLiteral("jpegs") && args.size() == 4)
        return jpegs(args[2], args[3]);
    if (mode == QStringLiteral("legacy") && args.size() == 4)
        return legacy(args[2], args[3]);
    if (mode == QStringLiteral("json") && args.size() == 4)
        return json_round_trip(args[2], args[3].toInt());
    std::fprintf(stderr, "usage: see the comment at the top of bench/bench_load.cpp\n");
    return 2;
}
