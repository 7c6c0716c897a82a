#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>

#include <cstdint>
#include <stdexcept>

namespace image {

// A photo that cannot be turned into the registration file's JPEG: missing or unreadable file, an
// unknown or damaged image, a pixel format that JPEG cannot hold (alpha, palette, >8 bits per sample),
// or one beyond the limits below.
class ImageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Photos narrower than this are enlarged to it; wider ones keep their size.
inline constexpr int basewidth = 600;

// Limits that keep a hostile file from taking the machine: each is far above any face photo (a
// 48-megapixel phone photo is 8000 x 6000 pixels and some 20 MB).
// Sets the image library up once, with the limits that make a hostile file fail instead of filling memory
// or the disk. Everything that decodes with it calls this first.
// Programs that run work on threads call it at start, before any thread: it makes the threading library's
// thread-specific keys, and with MinGW's threads that can deadlock against a thread that ends meanwhile.
void initialise_image_library();

struct PhotoLimits {
    static constexpr qint64 kMaxFileBytes = 128 * 1024 * 1024;
    static constexpr std::uint64_t kMaxSourcePixels = 64'000'000; // 8000 x 8000
    static constexpr std::uint64_t kMaxSide = 65'535;             // what a JPEG can hold
    static constexpr std::uint64_t kMaxTargetPixels = 16'000'000; // an enlargement: 600 x 26666
};

// Reads a photo file's bytes whole, at most PhotoLimits::kMaxFileBytes; throws fileio::FileError. Photos are
// read with fileio::read_whole unless a caller gives its own: a test's reader holds photos back for as long
// as it needs a load to last.
using PhotoReader = std::function<QByteArray(const QString &path)>;

// The face photo at `path` (relative to the working directory) as a baseline JPEG of quality 75 without
// metadata, in the photo's own colour space (grey, RGB or CMYK). Throws ImageError; never anything else.
// Every decode waits its turn for memory (decodes that together would take more than a fixed budget take
// turns); once `stop` is raised, a photo still waiting gives up with an ImageError.
QByteArray encode_photo_jpeg(const QString &path, const std::atomic<bool> *stop = nullptr,
                             const PhotoReader &read = {});

// The same JPEG as one line of base64 text.
QByteArray encode_photo(const QString &path);

} // namespace image
