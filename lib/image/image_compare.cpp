/*
 * Decodes images held in memory to plain RGBA pixels, in order to describe one image or to compare
 * two. Both public functions first have read_image_header() recognise the bytes, then let
 * decoded() check the stated size and run Magick++. Failure at either step travels up as an empty
 * optional, so a caller can tell "different" from "could not be read".
 */
#include "image/image_compare.h"

#include "image/image_header.h"
#include "image/photo_encoder.h"

#include <Magick++.h>

#include <vector>

namespace image {
namespace {

QString format_name(ImageHeader::Format format)
{
    switch (format) {
    case ImageHeader::Format::Jpeg: return QStringLiteral("JPEG");
    case ImageHeader::Format::Png: return QStringLiteral("PNG");
    case ImageHeader::Format::Gif: return QStringLiteral("GIF");
    case ImageHeader::Format::Bmp: return QStringLiteral("BMP");
    case ImageHeader::Format::Tiff: return QStringLiteral("TIFF");
    case ImageHeader::Format::Webp: return QStringLiteral("WebP");
    case ImageHeader::Format::Pnm: return QStringLiteral("PNM");
    }
    return {};
}

struct Decoded {
    quint64 width = 0;
    quint64 height = 0;
    std::vector<unsigned char> rgba;
};

// The pixels as 8-bit RGBA, within the photo limits; nothing when they cannot be decoded. A header alone
// proves nothing: a signature followed by anything reads as one.
std::optional<Decoded> decoded(const QByteArray &bytes, const ImageHeader &header)
{
    // Each side is checked before the product is formed: a PNM header can state 11-digit sides,
    // whose product would wrap around 64 bits and could slip under the pixel limit.
    if (header.width == 0 || header.height == 0 || header.width > PhotoLimits::kMaxSide ||
        header.height > PhotoLimits::kMaxSide || header.width * header.height > PhotoLimits::kMaxSourcePixels)
        return std::nullopt;
    initialise_image_library();
    try {
        Magick::Image image;
        image.magick(header.magick);
        image.subImage(0);
        image.subRange(1);
        // Magick++ reports warnings as exceptions too. A corrupt-image warning rejects the
        // picture, any other keeps what was read; errors go to the outer handler.
        try {
            image.read(Magick::Blob(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        } catch (const Magick::WarningCorruptImage &) {
            return std::nullopt;
        } catch (const Magick::Warning &) {
        }
        if (image.columns() == 0 || image.rows() == 0)
            return std::nullopt;
        Decoded out{image.columns(), image.rows(), {}};
        // The library writes into this buffer without knowing its length, so it must be sized
        // first: 2 by 3 pixels need 24 bytes.
        out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
        image.write(0, 0, image.columns(), image.rows(), "RGBA", Magick::CharPixel, out.rgba.data());
        return out;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

std::optional<Decoded> decoded(const QByteArray &bytes)
{
    const std::optional<ImageHeader> header = read_image_header(bytes);
    if (!header)
        return std::nullopt;
    return decoded(bytes, *header);
}

} // namespace

std::optional<ImageFacts> image_facts(const QByteArray &bytes)
{
    const std::optional<ImageHeader> header = read_image_header(bytes);
    if (!header)
        return std::nullopt;
    const std::optional<Decoded> picture = decoded(bytes, *header);
    if (!picture)
        return std::nullopt;
    return ImageFacts{format_name(header->format), picture->width, picture->height, bytes.size()};
}

std::optional<bool> same_pixels(const QByteArray &a, const QByteArray &b)
{
    const std::optional<Decoded> one = decoded(a);
    // Equal bytes are decoded once, but still decoded: two identical damaged files give nothing,
    // not true.
    const std::optional<Decoded> other = a == b ? one : decoded(b);
    if (!one || !other)
        return std::nullopt;
    // The sizes must be compared as well, since 2 by 3 and 3 by 2 pixels both fill 24 bytes. Alpha
    // counts as a difference too.
    return one->width == other->width && one->height == other->height && one->rgba == other->rgba;
}

} // namespace image
