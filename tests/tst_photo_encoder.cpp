/*
 * Runs the photo encoder over sample files and judges the result independently: the base64 text is
 * decoded, the JPEG header is read segment by segment, and Qt decodes the picture once more. Files
 * that cannot be used have to end in an ImageError, oversized pictures with the exceeded limit in
 * the message. The resampler is compared sample by sample with a slow double-precision version of
 * the same filter. Tests that create files set up a WorkDir first and then use relative names.
 */
#include "image/lanczos.h"
#include "image/photo_encoder.h"

#include "test_support.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <vector>

using test_support::WorkDir;

namespace {

// What a JPEG's own markers say about it.
struct JpegInfo {
    // Set at the very end, once a frame header with a non-zero width was found; an early return
    // leaves it false, and the other fields may then be only partly filled.
    bool valid = false;
    bool baseline = false;
    int width = 0;
    int height = 0;
    int components = 0;
    QByteArray luminance; // first five entries of the first quantisation table, in zig-zag order
    bool has_comment = false;
    bool has_exif_or_icc = false;
};

// Walks the header segment by segment: each one is 0xFF, a marker byte and a two-byte big-endian
// length. The compressed scan data that follows has no such lengths, so the walk ends there.
JpegInfo inspect_jpeg(const QByteArray &jpeg)
{
    JpegInfo info;
    if (!jpeg.startsWith("\xFF\xD8"))
        return info;
    // Plain char may be signed, in which case a byte of 0xFF would compare as -1 and never match a
    // marker.
    const auto byte = [&](qsizetype at) { return static_cast<unsigned char>(jpeg.at(at)); };
    for (qsizetype at = 2; at + 4 <= jpeg.size();) {
        if (byte(at) != 0xFF)
            return info;
        const unsigned char marker = byte(at + 1);
        const int length = byte(at + 2) << 8 | byte(at + 3);
        if (marker == 0xDA) // start of scan: the header is over
            break;
        if (marker == 0xFE)
            info.has_comment = true;
        if (marker == 0xE1 || marker == 0xE2)
            info.has_exif_or_icc = true;
        // The entries start at offset 5, after two marker bytes, two length bytes and one for
        // precision and table number. Only the first table is kept; a later one, such as that for
        // colour, must not replace it.
        if (marker == 0xDB && info.luminance.isEmpty())
            info.luminance = jpeg.mid(at + 5, 5);
        // Offset 4 holds the sample precision, then come height and width, high byte first: 0x03
        // 0x20 is 3 * 256 + 32 = 800. Markers 0xC1 to 0xC3 are other kinds of frame, which still
        // give a size but leave baseline false.
        if (marker >= 0xC0 && marker <= 0xC3) {
            info.baseline = marker == 0xC0;
            info.height = byte(at + 5) << 8 | byte(at + 6);
            info.width = byte(at + 7) << 8 | byte(at + 8);
            info.components = byte(at + 9);
        }
        // The length counts its own two bytes but not the marker: a segment with length 67 moves
        // the position on by 69.
        at += 2 + length;
    }
    info.valid = info.width > 0;
    return info;
}

} // namespace

class TestPhotoEncoder : public QObject
{
    Q_OBJECT

private slots:
    void encodes_data();
    void encodes();
    void image_errors_data();
    void image_errors();
    void hostile_files_fail_from_their_headers_data();
    void hostile_files_fail_from_their_headers();
    void only_regular_files_are_read_data();
    void only_regular_files_are_read();
    void lanczos_matches_a_plain_reference_data();
    void lanczos_matches_a_plain_reference();
    void relative_paths_from_working_directory();
    void path_is_only_ever_a_file_name();
};

void TestPhotoEncoder::encodes_data()
{
    // A photo narrower than 600 pixels is enlarged to that width and its height follows in
    // proportion, rounded down: 599x1000 gives 1000 * 600 / 599 = 1001.67, so 1001. At 800 wide
    // the size is kept. Landscape photos follow the same rule, so 400x300 becomes 600x450 and not
    // 800x600.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("components");

    QTest::newRow("300x400 enlarged") << QStringLiteral("rgb_300x400.jpg") << QSize(600, 800) << 3;
    QTest::newRow("599x599 png") << QStringLiteral("rgb_599x599.png") << QSize(600, 600) << 3;
    QTest::newRow("599x1000 truncated height") << QStringLiteral("rgb_599x1000.jpg") << QSize(600, 1001) << 3;
    QTest::newRow("800x600 kept") << QStringLiteral("rgb_800x600_comment.jpg") << QSize(800, 600) << 3;
    QTest::newRow("grey stays grey") << QStringLiteral("gray_400x300.jpg") << QSize(600, 450) << 1;
    QTest::newRow("cmyk stays cmyk") << QStringLiteral("cmyk_200x200.jpg") << QSize(600, 600) << 4;
    QTest::newRow("bilevel png") << QStringLiteral("bilevel_64x64.png") << QSize(600, 600) << 1;
    QTest::newRow("24-bit bmp") << QStringLiteral("rgb_120x100.bmp") << QSize(600, 500) << 3;
    // The 124-byte header names an alpha mask, which 24 bits per pixel have no room for.
    QTest::newRow("24-bit bmp, 124-byte header") << QStringLiteral("rgb_120x100_v5.bmp") << QSize(600, 500) << 3;
    QTest::newRow("8-bit tiff") << QStringLiteral("rgb_120x100.tif") << QSize(600, 500) << 3;
    QTest::newRow("webp") << QStringLiteral("rgb_120x100.webp") << QSize(600, 500) << 3;
    QTest::newRow("black and white bmp") << QStringLiteral("bilevel_64x48.bmp") << QSize(600, 450) << 1;
    QTest::newRow("grey ramp bmp") << QStringLiteral("gray_90x60.bmp") << QSize(600, 400) << 1;
    QTest::newRow("pbm") << QStringLiteral("bilevel_64x48.pbm") << QSize(600, 450) << 1;
    QTest::newRow("pgm") << QStringLiteral("gray_90x60.pgm") << QSize(600, 400) << 1;
    QTest::newRow("ppm") << QStringLiteral("rgb_90x60.ppm") << QSize(600, 400) << 3;
}

void TestPhotoEncoder::encodes()
{
    QFETCH(QString, file);
    QFETCH(QSize, size);
    QFETCH(int, components);

    const QByteArray base64 = image::encode_photo(test_support::photo_fixture(file));
    QVERIFY(!base64.contains('\n') && !base64.contains('\r'));
    QCOMPARE(base64.size() % 4, 0);
    const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    QVERIFY(decoded);
    const JpegInfo info = inspect_jpeg(*decoded);
    QVERIFY(info.valid);
    QVERIFY(info.baseline);
    QCOMPARE(QSize(info.width, info.height), size);
    QCOMPARE(info.components, components);
    // libjpeg's standard luminance table scaled for quality 75
    QCOMPARE(info.luminance, QByteArray("\x08\x06\x06\x07\x06", 5));
    QVERIFY(!info.has_comment);
    QVERIFY(!info.has_exif_or_icc);

    // Another decoder reads it back at that size.
    const QImage image = QImage::fromData(*decoded, "JPEG");
    QCOMPARE(image.size(), size);
}

void TestPhotoEncoder::image_errors_data()
{
    QTest::addColumn<QString>("file");

    QTest::newRow("png with alpha") << test_support::photo_fixture(QStringLiteral("rgba_100x100.png"));
    QTest::newRow("palette png") << test_support::photo_fixture(QStringLiteral("palette_100x100.png"));
    QTest::newRow("16-bit png") << test_support::photo_fixture(QStringLiteral("gray16_100x100.png"));
    QTest::newRow("gif") << test_support::photo_fixture(QStringLiteral("palette_100x100.gif"));
    QTest::newRow("palette bmp") << test_support::photo_fixture(QStringLiteral("palette_100x100.bmp"));
    QTest::newRow("8-bit colour table bmp") << test_support::photo_fixture(QStringLiteral("palette8_90x60.bmp"));
    QTest::newRow("16-bit tiff") << test_support::photo_fixture(QStringLiteral("rgb16_100x100.tif"));
    QTest::newRow("float tiff") << test_support::photo_fixture(QStringLiteral("float_40x30.tif"));
    QTest::newRow("damaged jpeg") << test_support::photo_fixture(QStringLiteral("truncated.jpg"));
    QTest::newRow("text file") << test_support::photo_fixture(QStringLiteral("not_an_image.txt"));
    QTest::newRow("svg") << test_support::photo_fixture(QStringLiteral("drawing.svg"));
    QTest::newRow("missing file") << test_support::photo_fixture(QStringLiteral("no_such_photo.jpg"));
    QTest::newRow("directory") << QStringLiteral(TEST_DATA_DIR);
    QTest::newRow("empty path") << QString();
}

void TestPhotoEncoder::image_errors()
{
    QFETCH(QString, file);
    try {
        image::encode_photo(file);
        QFAIL("an image error was encoded");
    } catch (const image::ImageError &error) {
        QVERIFY(std::strlen(error.what()) > 0);
    }
}

void TestPhotoEncoder::hostile_files_fail_from_their_headers_data()
{
    // Made by tests/data/make_photos.py: tiny files whose headers promise a huge image.
    // The limit the message must name.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("limit");
    // 100000 pixels in all would be few; it is the side that is too long, since a JPEG stores each
    // side in 16 bits.
    QTest::newRow("png 1 x 100000") << QStringLiteral("strip_1x100000.png")
                                    << QStringLiteral("longer than the limit of 65535 pixels");
    QTest::newRow("png 1 x 10000000") << QStringLiteral("strip_1x10000000.png")
                                      << QStringLiteral("longer than the limit of 65535 pixels");
    // 65000 passes the limit on the side and is a small number of pixels, but enlarged to a width
    // of 600 the photo would be 65000 * 600 = 39000000 high, which the limit of 16000000 stops.
    QTest::newRow("jpeg 1 x 65000") << QStringLiteral("strip_1x65000.jpg")
                                    << QStringLiteral("more than the limit of 16000000");
    QTest::newRow("png 50000 x 50000") << QStringLiteral("zeros_50000x50000.png")
                                       << QStringLiteral("more than the limit of 64000000 pixels");
}

void TestPhotoEncoder::hostile_files_fail_from_their_headers()
{
    QFETCH(QString, file);
    QFETCH(QString, limit);
    try {
        image::encode_photo_jpeg(QStringLiteral(TEST_DATA_DIR "/hostile/") + file);
        QFAIL("a hostile file was encoded");
    } catch (const image::ImageError &error) {
        // Refused for its size, that is before a pixel was decoded, naming the limit it passed.
        QVERIFY2(QString::fromUtf8(error.what()).contains(limit), error.what());
    }
}

void TestPhotoEncoder::only_regular_files_are_read_data()
{
    QTest::addColumn<QString>("kind");
#ifdef Q_OS_UNIX
    // These two kinds are made with mknod and mkfifo, so the rows exist on Unix only; creating a
    // device node usually takes root rights.
    QTest::newRow("endless device") << QStringLiteral("zero device");
    QTest::newRow("named pipe") << QStringLiteral("fifo");
#endif
    QTest::newRow("too large") << QStringLiteral("large");
}

void TestPhotoEncoder::only_regular_files_are_read()
{
    QFETCH(QString, kind);
    WorkDir dir;
    QString path = kind;
    if (kind == QStringLiteral("fifo")) {
        path = QStringLiteral("face.jpg");
        // Opening a pipe for reading normally blocks until someone writes to it, so an encoder
        // that simply opened the path would hang the test.
        QVERIFY(QProcess::execute(QStringLiteral("mkfifo"), {path}) == 0);
    } else if (kind == QStringLiteral("zero device")) {
        // A device that never ends, made here like /dev/zero.
        path = QStringLiteral("zero.jpg");
        QVERIFY(QProcess::execute(QStringLiteral("mknod"), {path, QStringLiteral("c"), QStringLiteral("1"),
                                                            QStringLiteral("5")}) == 0);
    } else if (kind == QStringLiteral("large")) {
        // A JPEG header followed by more bytes than any photo file may have (sparse on disk).
        path = QStringLiteral("huge.jpg");
        // The content begins with a photo the encoder accepts, so only the size can be the reason
        // for refusal. The file object closes at the end of this branch, before the encoder looks
        // at the path.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(test_support::read_file(test_support::photo_fixture(QStringLiteral("rgb_300x400.jpg")))) >
                0);
        QVERIFY(file.resize(image::PhotoLimits::kMaxFileBytes + 1));
    }
    // Neither blocks nor takes memory: the path is refused before it is read.
    QVERIFY_THROWS_EXCEPTION(image::ImageError, image::encode_photo_jpeg(path));
}

void TestPhotoEncoder::lanczos_matches_a_plain_reference_data()
{
    QTest::addColumn<QSize>("from");
    QTest::addColumn<QSize>("to");
    QTest::addColumn<int>("channels");
    QTest::newRow("480x640 rgb") << QSize(480, 64) << QSize(600, 80) << 3;
    QTest::newRow("599x9 grey") << QSize(599, 9) << QSize(600, 9) << 1;
    QTest::newRow("5x3 cmyk") << QSize(5, 3) << QSize(600, 360) << 4;
    QTest::newRow("1x2 rgb") << QSize(1, 2) << QSize(600, 1200) << 3;
    QTest::newRow("reduce 90x30") << QSize(90, 30) << QSize(31, 7) << 3;
}

void TestPhotoEncoder::lanczos_matches_a_plain_reference()
{
    QFETCH(QSize, from);
    QFETCH(QSize, to);
    QFETCH(int, channels);
    // Noise with hard edges: the hardest input for a resampler's rounding and clamping.
    std::vector<std::uint8_t> source(static_cast<std::size_t>(from.width() * from.height() * channels));
    // A fixed seed gives the same noise in every run, so a failure can be repeated. The unsigned
    // arithmetic wraps on overflow, which the generator relies on.
    std::uint32_t seed = 12345;
    for (std::uint8_t &sample : source) {
        seed = seed * 1103515245u + 12345u;
        sample = (seed >> 16) & 1 ? 255 : static_cast<std::uint8_t>(seed >> 24);
    }
    image::LanczosResampler resampler;
    std::vector<std::uint8_t> target;
    resampler.resample(source.data(), from.width(), from.height(), channels, to.width(), to.height(), target);
    QCOMPARE(target.size(), static_cast<std::size_t>(to.width() * to.height() * channels));

    constexpr double kPi = 3.14159265358979323846;
    // The textbook filter in double precision, each pass rounded to 8 bits as the resampler does.
    const auto weights = [](int in, int out, int i) {
        // For 480 to 600 scale is 0.8, filter_scale stays 1 and support is 3. When reducing, the
        // filter grows with the scale: 90 to 31 gives about 2.9 and a support of about 8.7, so no
        // source sample is passed over.
        const double scale = static_cast<double>(in) / out;
        const double filter_scale = std::max(scale, 1.0);
        const double support = 3.0 * filter_scale;
        const double centre = (i + 0.5) * scale;
        std::vector<std::pair<int, double>> taps;
        double total = 0;
        // At scale 0.8 output 0 has its centre at 0.4, so the bounds are int(-2.1) = -2, raised to
        // 0, and int(3.9) = 3: taps 0, 1 and 2. The limits keep j inside the source at both ends.
        for (int j = std::max(0, int(centre - support + 0.5)); j < std::min(in, int(centre + support + 0.5)); ++j) {
            const double x = (j - centre + 0.5) / filter_scale;
            const auto sinc = [kPi](double v) { return v == 0 ? 1.0 : std::sin(v * kPi) / (v * kPi); };
            const double w = std::fabs(x) < 3 ? sinc(x) * sinc(x / 3) : 0;
            taps.emplace_back(j, w);
            total += w;
        }
        // Near an edge part of the filter falls outside the source, and the remaining weights no
        // longer add up to one; dividing by the total keeps the brightness there.
        for (auto &tap : taps)
            tap.second /= total;
        return taps;
    };
    // Lanczos weights can be negative, so next to a hard edge a sum may fall below 0 or rise above
    // 255 and has to be clamped.
    const auto round8 = [](double v) { return static_cast<int>(std::clamp(std::floor(v + 0.5), 0.0, 255.0)); };
    // Holds the result of the horizontal pass: new width, old height. The vertical pass below
    // reads it with j as the row.
    std::vector<int> between(static_cast<std::size_t>(to.width() * from.height() * channels));
    for (int y = 0; y < from.height(); ++y)
        for (int x = 0; x < to.width(); ++x)
            for (int c = 0; c < channels; ++c) {
                double sum = 0;
                for (const auto &[j, w] : weights(from.width(), to.width(), x))
                    sum += w * source[static_cast<std::size_t>((y * from.width() + j) * channels + c)];
                between[static_cast<std::size_t>((y * to.width() + x) * channels + c)] = round8(sum);
            }
    int worst = 0;
    for (int y = 0; y < to.height(); ++y)
        for (int x = 0; x < to.width(); ++x)
            for (int c = 0; c < channels; ++c) {
                double sum = 0;
                for (const auto &[j, w] : weights(from.height(), to.height(), y))
                    sum += w * between[static_cast<std::size_t>((j * to.width() + x) * channels + c)];
                const int got = target[static_cast<std::size_t>((y * to.width() + x) * channels + c)];
                worst = std::max(worst, std::abs(got - round8(sum)));
            }
    // Fixed point may round a sample one step the other way, and a step taken in the first pass may
    // carry into the second; never more.
    QVERIFY2(worst <= 2, qPrintable(QString::number(worst)));
}

void TestPhotoEncoder::relative_paths_from_working_directory()
{
    WorkDir dir;
    QVERIFY(QDir().mkdir(QStringLiteral("写真")));
    QVERIFY(test_support::copy_photo(QStringLiteral("rgb_300x400.jpg"), QStringLiteral("写真/山田 太郎.jpg")));
    const QByteArray expected = image::encode_photo(test_support::photo_fixture(QStringLiteral("rgb_300x400.jpg")));
    QCOMPARE(image::encode_photo(QStringLiteral("写真/山田 太郎.jpg")), expected);
    // A name that begins with ":" is a file of the working directory too, not one of Qt's resources.
    QVERIFY(test_support::copy_photo(QStringLiteral("rgb_300x400.jpg"), QStringLiteral(":face.jpg")));
    QCOMPARE(image::encode_photo(QStringLiteral(":face.jpg")), expected);
    // One that is not there names the folder it was looked for in.
    try {
        // The folder exists but the file does not. The message has to end with the working
        // directory, not with the subfolder named in the path.
        image::encode_photo(QStringLiteral("写真/鈴木 花子.jpg"));
        QFAIL("a missing photo was read");
    } catch (const image::ImageError &error) {
        QVERIFY2(QString::fromUtf8(error.what()).endsWith(
                     QStringLiteral("(looked for in \"%1\")").arg(QDir::toNativeSeparators(QDir::currentPath()))),
                 error.what());
    }
}

void TestPhotoEncoder::path_is_only_ever_a_file_name()
{
    WorkDir dir;
    // face.jpg has to be there: if a prefix or frame number were split off, the encoder would find
    // it, return a result and fail the check below.
    QVERIFY(test_support::copy_photo(QStringLiteral("rgb_300x400.jpg"), QStringLiteral("face.jpg")));
    // Names that an image library would read as a command, a list of files, a format prefix or a frame.
    const QStringList names = {QStringLiteral("|touch pwned"), QStringLiteral("@face.jpg"),
                               QStringLiteral("jpeg:face.jpg"), QStringLiteral("face.jpg[0]")};
    for (const QString &name : names)
        QVERIFY_THROWS_EXCEPTION(image::ImageError, image::encode_photo(name));
    QVERIFY(!QFileInfo::exists(QStringLiteral("pwned")));

    // The same names are plain files when they exist.
    QVERIFY(QFile::copy(QStringLiteral("face.jpg"), QStringLiteral("face.jpg[0]")));
    // With a real file of that name the same string is read, so the refusal above was for a
    // missing file and not for its characters.
    QVERIFY(!image::encode_photo(QStringLiteral("face.jpg[0]")).isEmpty());
}

QTEST_GUILESS_MAIN(TestPhotoEncoder)
#include "tst_photo_encoder.moc"
