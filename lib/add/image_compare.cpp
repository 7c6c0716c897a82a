/*
 * Describes an image from its header and tells whether two encoded images hold the same pixels.
 * Both entry points start from read_image_header, so bytes without a readable header give no
 * answer rather than a wrong one. The comparison goes from cheap to costly: equal bytes, then
 * header sizes, then a full decode to RGBA through Magick++.
 */
#include "add/image_compare.h"

#include "add/image_header.h"
#include "add/photo_encoder.h"

#include <Magick++.h>

#include <vector>

namespace add {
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

// The pixels as 8-bit RGBA, within the photo limits; nothing when they cannot be decoded.
std::optional<std::vector<unsigned char>> rgba(const QByteArray &bytes, const ImageHeader &header)
{
    // Checked on the header alone, so that an oversized picture is refused before the library
    // decodes it.
    if (header.width == 0 || header.height == 0 || header.width > PhotoLimits::kMaxSide ||
        header.height > PhotoLimits::kMaxSide || header.width * header.height > PhotoLimits::kMaxSourcePixels)
        return std::nullopt;
    initialise_image_library();
    try {
        Magick::Image image;
        // The format comes from the header already read, and only the first frame is decoded: an
        // animation is compared by its opening picture.
        image.magick(header.magick);
        image.subImage(0);
        image.subRange(1);
        try {
            image.read(Magick::Blob(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        } catch (const Magick::WarningCorruptImage &) {
            // This handler must precede the one for Warning, its base class. A corrupt image
            // counts as undecodable, while other warnings leave the pixels in use.
            return std::nullopt;
        } catch (const Magick::Warning &) {
        }
        std::vector<unsigned char> pixels(static_cast<std::size_t>(image.columns()) * image.rows() * 4);
        image.write(0, 0, image.columns(), image.rows(), "RGBA", Magick::CharPixel, pixels.data());
        return pixels;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace

std::optional<ImageFacts> image_facts(const QByteArray &bytes)
{
    const std::optional<ImageHeader> header = read_image_header(bytes);
    if (!header)
        return std::nullopt;
    return ImageFacts{format_name(header->format), header->width, header->height, bytes.size()};
}

std::optional<bool> same_pixels(const QByteArray &a, const QByteArray &b)
{
    // Identical bytes count as equal even when they are no image at all.
    if (a == b)
        return true;
    const std::optional<ImageHeader> first = read_image_header(a);
    const std::optional<ImageHeader> second = read_image_header(b);
    if (!first || !second)
        return std::nullopt;
    // False means the images are known to differ; an empty result means that one of them could not
    // be judged.
    if (first->width != second->width || first->height != second->height)
        return false;
    const auto one = rgba(a, *first);
    const auto other = rgba(b, *second);
    if (!one || !other)
        return std::nullopt;
    return *one == *other;
}

} // namespace add
