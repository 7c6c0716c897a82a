/*
 * Recognises an image format by its first bytes and reads size, colour kind and sample depth from
 * the places where that format keeps them. read_image_header() picks the format by signature,
 * notes the library's name for it and passes the bytes to the reader for that format, which fills
 * in the shared ImageHeader; GIF needs so little that it is read on the spot. Binary numbers go
 * through read_uint(), whose bounds check spares the readers most checks of their own.
 */
#include "image/image_header.h"

#include <cctype>

namespace image {
namespace {

// Reads up to four bytes as an unsigned number: 01 02 is 258 big-endian and 513 little-endian. A
// number that does not lie wholly inside the data reads as 0, never as a part of it.
std::uint32_t read_uint(const QByteArray &bytes, qsizetype at, int size, bool little_endian)
{
    // Written as a subtraction so that a huge `at` taken from a file cannot overflow, as `at +
    // size` could.
    if (at < 0 || size <= 0 || at > bytes.size() - size)
        return 0;
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i) {
        const auto byte = static_cast<std::uint8_t>(bytes[at + (little_endian ? size - 1 - i : i)]);
        value = (value << 8) | byte;
    }
    return value;
}

void read_jpeg(const QByteArray &bytes, ImageHeader &header)
{
    // The first start-of-frame segment: precision, size and component count.
    for (qsizetype at = 2; at + 4 <= bytes.size();) {
        if (static_cast<std::uint8_t>(bytes[at]) != 0xFF)
            return;
        const std::uint8_t marker = static_cast<std::uint8_t>(bytes[at + 1]);
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        const std::uint32_t length = read_uint(bytes, at + 2, 2, false);
        // C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
        // coding tables), whose bytes would be misread as a size. In a frame header the height
        // comes before the width.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            header.deep = read_uint(bytes, at + 4, 1, false) > 8;
            header.height = read_uint(bytes, at + 5, 2, false);
            header.width = read_uint(bytes, at + 7, 2, false);
            const std::uint32_t components = read_uint(bytes, at + 9, 1, false);
            header.colour = components == 1   ? ImageHeader::Colour::Grey
                            : components == 4 ? ImageHeader::Colour::Cmyk
                                              : ImageHeader::Colour::Rgb;
            return;
        }
        // The length counts its own two bytes, so anything below 2 is damage, and the walk stops
        // with the size still 0.
        if (length < 2)
            return;
        // The marker's two bytes are not part of the length: a segment of length 16 moves the walk
        // on by 18.
        at += 2 + length;
    }
}

void read_png(const QByteArray &bytes, ImageHeader &header)
{
    // The IHDR chunk comes first in a PNG: 8 bytes of signature, 4 of length and 4 of type put its
    // width at offset 16.
    header.width = read_uint(bytes, 16, 4, false);
    header.height = read_uint(bytes, 20, 4, false);
    const std::uint32_t depth = read_uint(bytes, 24, 1, false);
    const std::uint32_t colour_type = read_uint(bytes, 25, 1, false);
    header.deep = depth > 8;
    // Colour types 0 and 4 are grey without and with alpha, 3 is a palette, 2 and 6 are RGB
    // without and with alpha.
    header.colour = colour_type == 0 || colour_type == 4 ? ImageHeader::Colour::Grey : ImageHeader::Colour::Rgb;
    header.palette = colour_type == 3;
    header.alpha = colour_type == 4 || colour_type == 6;
}

void read_bmp(const QByteArray &bytes, ImageHeader &header)
{
    const std::uint32_t info_size = read_uint(bytes, 14, 4, true);
    header.width = read_uint(bytes, 18, 4, true);
    // Read as signed, then widened to 64 bits before negation, because the lowest 32-bit value has
    // no positive counterpart in 32 bits.
    const auto height = static_cast<std::int32_t>(read_uint(bytes, 22, 4, true));
    // A negative height marks a top-down bitmap; its magnitude is the height.
    header.height = height < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(height))
                               : static_cast<std::uint64_t>(height);
    const std::uint32_t bits = read_uint(bytes, 28, 2, true);
    header.bits_per_pixel = bits;
    header.deep = bits > 32;
    if (bits > 8)
        return;
    // Up to 8 bits per pixel index a colour table. Black and white, or the full grey ramp, is a grey
    // image; any other table makes a palette image.
    std::uint32_t colours = read_uint(bytes, 46, 4, true);
    // A count of 0 stands for the full table, 16 entries at 4 bits. The clamp also keeps a damaged
    // count from inflating the table size computed below.
    if (colours == 0 || colours > (1u << bits))
        colours = 1u << bits;
    // The table follows the 14-byte file header and the info header. Its entries take four bytes
    // each: blue, green, red and one unused.
    const qsizetype table = 14 + static_cast<qsizetype>(info_size);
    if (table + 4 * static_cast<qsizetype>(colours) > bytes.size()) {
        header.palette = true;
        return;
    }
    const auto grey_level = [&](std::uint32_t index) -> int {
        const qsizetype at = table + 4 * static_cast<qsizetype>(index);
        const auto b = read_uint(bytes, at, 1, true);
        const auto g = read_uint(bytes, at + 1, 1, true);
        const auto r = read_uint(bytes, at + 2, 1, true);
        return r == g && g == b ? static_cast<int>(r) : -1;
    };
    header.colour = ImageHeader::Colour::Grey;
    if (bits == 1 && colours == 2) {
        const int first = grey_level(0);
        const int second = grey_level(1);
        // Either order of black and white counts as grey; two other colours, even two greys, make
        // a palette.
        header.palette = !((first == 0 && second == 255) || (first == 255 && second == 0));
    } else if (bits == 8 && colours == 256) {
        // Entry i must be exactly grey level i, so a reversed ramp is a palette. The loop ends at
        // the first entry that differs.
        for (std::uint32_t i = 0; i < 256 && !header.palette; ++i)
            header.palette = grey_level(i) != static_cast<int>(i);
    } else {
        header.palette = true;
    }
}

void read_tiff(const QByteArray &bytes, ImageHeader &header)
{
    const bool le = bytes.startsWith("II");
    const std::uint32_t ifd = read_uint(bytes, 4, 4, le);
    const std::uint32_t count = read_uint(bytes, ifd, 2, le);
    // `count` has 16 bits, so a damaged file costs at most 65535 rounds. Entries past the end of
    // the data read as tag 0, which matches no case.
    for (std::uint32_t i = 0; i < count; ++i) {
        const qsizetype entry = static_cast<qsizetype>(ifd) + 2 + 12 * static_cast<qsizetype>(i);
        const std::uint32_t tag = read_uint(bytes, entry, 2, le);
        const std::uint32_t type = read_uint(bytes, entry + 2, 2, le);
        const std::uint32_t values = read_uint(bytes, entry + 4, 4, le);
        // A SHORT value sits in the entry itself when it fits; otherwise the entry points to it.
        qsizetype value_at = entry + 8;
        // The entry has four bytes for values, room for two SHORTs. The bit depths of an RGB image
        // (8, 8, 8) take six and lie elsewhere; only the first of them is read.
        if (type == 3 && values > 2)
            value_at = read_uint(bytes, entry + 8, 4, le);
        // A SHORT fills the first two bytes of the field, so its width matters in big-endian
        // files: 00 08 00 00 is 8 as a SHORT but 524288 as four bytes.
        const std::uint32_t value = type == 3 ? read_uint(bytes, value_at, 2, le) : read_uint(bytes, value_at, 4, le);
        switch (tag) {
        case 256: header.width = value; break;                   // ImageWidth
        case 257: header.height = value; break;                  // ImageLength
        case 258: header.deep = header.deep || value > 8; break; // BitsPerSample
        case 262:                                                // PhotometricInterpretation
            // 0 and 1 are grey with white or black as zero, 3 is a palette and 5 is CMYK.
            header.colour = value <= 1   ? ImageHeader::Colour::Grey
                            : value == 5 ? ImageHeader::Colour::Cmyk
                                         : ImageHeader::Colour::Rgb;
            header.palette = value == 3;
            break;
        case 338: header.alpha = true; break;                     // ExtraSamples
        case 339: header.deep = header.deep || value == 3; break; // SampleFormat: IEEE float
        }
    }
}

void read_webp(const QByteArray &bytes, ImageHeader &header)
{
    const QByteArray chunk = bytes.mid(12, 4);
    if (chunk == "VP8 ") {
        // The low 14 bits are the size; the top two hold a scaling hint and must be masked off.
        header.width = read_uint(bytes, 26, 2, true) & 0x3FFF;
        header.height = read_uint(bytes, 28, 2, true) & 0x3FFF;
    } else if (chunk == "VP8L") {
        // Four bytes after the one-byte signature pack width and height less one, 14 bits each,
        // then the alpha bit. A width of 640 is stored as 639.
        const std::uint32_t bits = read_uint(bytes, 21, 4, true);
        header.width = (bits & 0x3FFF) + 1;
        header.height = ((bits >> 14) & 0x3FFF) + 1;
        header.alpha = (bits >> 28) & 1;
    } else if (chunk == "VP8X") {
        const std::uint32_t flags = read_uint(bytes, 20, 1, true);
        header.alpha = flags & 0x10;
        header.animated = flags & 0x02;
        // The canvas sides are 24-bit numbers, also stored less one.
        header.width = read_uint(bytes, 24, 3, true) + 1;
        header.height = read_uint(bytes, 27, 3, true) + 1;
    }
}

// "P1".."P6": magic, then width, height and (but for bitmaps) the largest sample value, as decimal
// numbers between white space and "#" comments.
void read_pnm(const QByteArray &bytes, ImageHeader &header)
{
    const char kind = bytes[1];
    header.colour = kind == '3' || kind == '6' ? ImageHeader::Colour::Rgb : ImageHeader::Colour::Grey;
    // Bitmaps have no largest sample value, so a third number read there would come from the
    // pixels.
    const int fields = kind == '1' || kind == '4' ? 2 : 3;
    std::uint64_t numbers[3] = {0, 0, 0};
    qsizetype at = 2;
    for (int field = 0; field < fields; ++field) {
        while (at < bytes.size()) {
            if (bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n')
                    ++at;
            } else if (std::isspace(static_cast<unsigned char>(bytes[at]))) {
                ++at;
            } else {
                break;
            }
        }
        int digits = 0;
        // Stopping at 12 digits keeps the number far from overflowing 64 bits; a run that reaches
        // 12 is refused below.
        while (at < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[at])) && digits < 12) {
            numbers[field] = numbers[field] * 10 + static_cast<std::uint64_t>(bytes[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0 || digits == 12)
            return; // a damaged header: no size
    }
    // Set only after every field has been read, so a damaged sample maximum also leaves the size
    // at 0.
    header.width = numbers[0];
    header.height = numbers[1];
    header.deep = fields == 3 && numbers[2] > 255;
}

} // namespace

std::optional<ImageHeader> read_image_header(const QByteArray &bytes)
{
    ImageHeader header;
    if (bytes.startsWith("\xFF\xD8\xFF")) {
        header.format = ImageHeader::Format::Jpeg;
        header.magick = "JPEG";
        read_jpeg(bytes, header);
    } else if (bytes.startsWith("\x89PNG\r\n\x1A\n")) {
        header.format = ImageHeader::Format::Png;
        header.magick = "PNG";
        read_png(bytes, header);
    } else if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a")) {
        header.format = ImageHeader::Format::Gif;
        header.magick = "GIF";
        // A GIF's colours come from tables, so it counts as a palette image without a look at
        // them. The size is that of the logical screen.
        header.palette = true;
        header.width = read_uint(bytes, 6, 2, true);
        header.height = read_uint(bytes, 8, 2, true);
    } else if (bytes.startsWith("BM")) {
        header.format = ImageHeader::Format::Bmp;
        header.magick = "BMP";
        read_bmp(bytes, header);
    } else if (bytes.startsWith(QByteArray("II*\0", 4)) || bytes.startsWith(QByteArray("MM\0*", 4))) {
        // Both signatures contain a zero byte, so the test gives their length of 4 explicitly; as
        // plain C strings they would end before it.
        header.format = ImageHeader::Format::Tiff;
        header.magick = "TIFF";
        read_tiff(bytes, header);
    } else if (bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP") {
        header.format = ImageHeader::Format::Webp;
        header.magick = "WEBP";
        read_webp(bytes, header);
    } else if (bytes.size() > 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '6' &&
               std::isspace(static_cast<unsigned char>(bytes[2]))) {
        // Two characters are a weak signature, so the white space that must follow them is tested
        // too, which keeps out text such as "P1x".
        header.format = ImageHeader::Format::Pnm;
        header.magick = "PNM";
        read_pnm(bytes, header);
    } else {
        return std::nullopt;
    }
    // A recognised signature is enough for a result, even when the reader found no size; callers
    // must check for 0.
    return header;
}

} // namespace image
