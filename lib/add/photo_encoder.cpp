#include "add/photo_encoder.h"

#include <Magick++.h>

#include <QByteArray>
#include <QFile>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

namespace add {
namespace {

// What the file's own header says about it. The image library is only ever given bytes whose format
// was recognised here, never a file name: it gives names such as "|cmd" or "@list" a meaning of its own.
struct SourceFormat {
    const char *magick = nullptr; // the image library's name of the format
    bool grey = false;
    bool palette = false;
    bool alpha = false;
    bool deep = false; // more than 8 bits per sample, or floating-point samples
};

[[noreturn]] void fail(const QString &path, const QString &why)
{
    throw ImageError(QStringLiteral("%1: %2").arg(path, why).toStdString());
}

std::uint32_t read_uint(const QByteArray &bytes, qsizetype at, int size, bool little_endian)
{
    if (at < 0 || at + size > bytes.size())
        return 0;
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i) {
        const auto byte = static_cast<std::uint8_t>(bytes[at + (little_endian ? size - 1 - i : i)]);
        value = (value << 8) | byte;
    }
    return value;
}

// The first value of each tag of interest in a TIFF's first directory.
void inspect_tiff(const QByteArray &bytes, SourceFormat &format)
{
    const bool le = bytes.startsWith("II");
    const std::uint32_t ifd = read_uint(bytes, 4, 4, le);
    const std::uint32_t count = read_uint(bytes, ifd, 2, le);
    for (std::uint32_t i = 0; i < count; ++i) {
        const qsizetype entry = ifd + 2 + 12 * qsizetype(i);
        const std::uint32_t tag = read_uint(bytes, entry, 2, le);
        const std::uint32_t type = read_uint(bytes, entry + 2, 2, le);
        const std::uint32_t values = read_uint(bytes, entry + 4, 4, le);
        // A SHORT value sits in the entry itself when it fits; otherwise the entry points to it.
        qsizetype value_at = entry + 8;
        if (type == 3 && values > 2)
            value_at = read_uint(bytes, entry + 8, 4, le);
        const std::uint32_t value = type == 3 ? read_uint(bytes, value_at, 2, le) : read_uint(bytes, value_at, 4, le);
        switch (tag) {
        case 258: format.deep = format.deep || value > 8; break; // BitsPerSample
        case 262:                                                // PhotometricInterpretation
            format.grey = value <= 1;
            format.palette = value == 3;
            break;
        case 338: format.alpha = true; break;                     // ExtraSamples
        case 339: format.deep = format.deep || value == 3; break; // SampleFormat: IEEE float
        }
    }
}

std::optional<SourceFormat> recognise(const QByteArray &bytes)
{
    SourceFormat format;
    if (bytes.startsWith("\xFF\xD8\xFF")) {
        format.magick = "JPEG";
        // The component count of the first start-of-frame segment tells grey from colour.
        for (qsizetype at = 2; at + 4 <= bytes.size();) {
            if (static_cast<std::uint8_t>(bytes[at]) != 0xFF)
                break;
            const std::uint8_t marker = static_cast<std::uint8_t>(bytes[at + 1]);
            const std::uint32_t length = read_uint(bytes, at + 2, 2, false);
            if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
                format.deep = read_uint(bytes, at + 4, 1, false) > 8;
                format.grey = read_uint(bytes, at + 9, 1, false) == 1;
                break;
            }
            at += 2 + length;
        }
    } else if (bytes.startsWith("\x89PNG\r\n\x1A\n")) {
        format.magick = "PNG";
        const std::uint32_t depth = read_uint(bytes, 24, 1, false);
        const std::uint32_t colour_type = read_uint(bytes, 25, 1, false);
        format.deep = depth > 8;
        format.grey = colour_type == 0;
        format.palette = colour_type == 3;
        format.alpha = colour_type == 4 || colour_type == 6;
    } else if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a")) {
        format.magick = "GIF";
        format.palette = true;
    } else if (bytes.startsWith("BM")) {
        format.magick = "BMP";
        format.palette = read_uint(bytes, 28, 2, true) <= 8;
    } else if (bytes.startsWith(QByteArray("II*\0", 4)) || bytes.startsWith(QByteArray("MM\0*", 4))) {
        format.magick = "TIFF";
        inspect_tiff(bytes, format);
    } else if (bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP") {
        format.magick = "WEBP";
    } else {
        return std::nullopt;
    }
    return format;
}

void initialise_image_library()
{
    static std::once_flag once;
    std::call_once(once, [] { Magick::InitializeMagick(nullptr); });
}

} // namespace

QString encode_photo(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(path, file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        fail(path, file.errorString());
    file.close();

    const std::optional<SourceFormat> format = recognise(bytes);
    if (!format)
        fail(path, QStringLiteral("not a JPEG, PNG, GIF, BMP, TIFF or WebP image"));
    if (format->palette)
        fail(path, QStringLiteral("a palette image cannot be stored as JPEG"));
    if (format->deep)
        fail(path, QStringLiteral("more than 8 bits per sample cannot be stored as JPEG"));
    if (format->alpha)
        fail(path, QStringLiteral("an image with an alpha channel cannot be stored as JPEG"));

    initialise_image_library();
    try {
        Magick::Image image;
        image.magick(format->magick);
        try {
            image.read(Magick::Blob(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        } catch (const Magick::WarningCorruptImage &) {
            throw;
        } catch (const Magick::Warning &) {
            // Harmless remarks of a decoder (an unknown TIFF tag, say); the image itself was read.
        }
        if (image.columns() == 0 || image.rows() == 0)
            fail(path, QStringLiteral("the image is empty"));
        if (image.matte()) {
            // A PNG without an alpha channel may still name one transparent colour; that is no alpha.
            if (format->magick != std::string_view("PNG"))
                fail(path, QStringLiteral("an image with an alpha channel cannot be stored as JPEG"));
            image.matte(false);
        }
        if (image.depth() > 8)
            fail(path, QStringLiteral("more than 8 bits per sample cannot be stored as JPEG"));

        const bool cmyk = image.colorSpace() == Magick::CMYKColorspace;
        const auto width = image.columns();
        const auto height = image.rows();
        if (width < static_cast<unsigned>(basewidth)) {
            const double ratio = static_cast<double>(basewidth) / static_cast<double>(width);
            Magick::Geometry size(basewidth, static_cast<unsigned>(static_cast<double>(height) * ratio));
            size.aspect(true);
            image.filterType(Magick::LanczosFilter);
            image.resize(size);
        }

        image.strip();
        // Keep the source's pixel format: a grey photo stays grey, a colour one colour, CMYK stays CMYK.
        image.type(cmyk ? Magick::ColorSeparationType : format->grey ? Magick::GrayscaleType : Magick::TrueColorType);
        image.magick("JPEG");
        image.quality(75);
        image.interlaceType(Magick::NoInterlace);
        Magick::Blob jpeg;
        image.write(&jpeg);
        const QByteArray encoded =
            QByteArray(static_cast<const char *>(jpeg.data()), static_cast<qsizetype>(jpeg.length())).toBase64();
        return QString::fromLatin1(encoded);
    } catch (const Magick::Exception &error) {
        fail(path, QString::fromLocal8Bit(error.what()));
    }
}

} // namespace add
