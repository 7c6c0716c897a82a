#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>

namespace image {

// What an image file's own header says about it, read before a single pixel is decoded.
struct ImageHeader {
    enum class Format { Jpeg, Png, Gif, Bmp, Tiff, Webp, Pnm };
    enum class Colour { Grey, Rgb, Cmyk };

    Format format = Format::Jpeg;
    const char *magick = ""; // the image library's name of the format
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint32_t bits_per_pixel = 0; // as a bitmap's header states it; 0 for the other formats
    Colour colour = Colour::Rgb;
    bool palette = false; // colours by index into a table that is not black and white or a grey ramp
    bool alpha = false;
    bool deep = false;     // more than 8 bits per sample, or floating-point samples
    bool animated = false; // an animated WebP (of other formats only the first frame is ever decoded)
};

// The header of a JPEG, PNG, GIF, BMP, TIFF, WebP or PBM/PGM/PPM image, or nullopt for anything else.
// Sizes that the header does not state plainly (a damaged header) are 0.
std::optional<ImageHeader> read_image_header(const QByteArray &bytes);

} // namespace image
