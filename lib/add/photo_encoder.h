#pragma once

#include <QString>

#include <stdexcept>

namespace add {

// A photo that cannot be turned into the registration file's JPEG: missing or unreadable file, an
// unknown or damaged image, or a pixel format that JPEG cannot hold (alpha, palette, >8 bits per sample).
class ImageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Photos narrower than this are enlarged to it; wider ones keep their size.
inline constexpr int basewidth = 600;

// The face photo at `path` (relative to the working directory) as one line of base64 text holding a
// baseline JPEG of quality 75 without metadata. Throws ImageError.
QString encode_photo(const QString &path);

} // namespace add
