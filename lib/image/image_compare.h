#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace image {

// What a person needs to tell two images apart without seeing them: the format the bytes are in (read
// from the bytes, never taken from whoever sent them), the size in pixels and in bytes. Only bytes that
// decode as a picture, within the photo limits, have any.
struct ImageFacts {
    QString format; // "JPEG", "PNG", ...
    quint64 width = 0;
    quint64 height = 0;
    qint64 bytes = 0;
};
std::optional<ImageFacts> image_facts(const QByteArray &bytes);

// Whether two images hold the same pixels, decoded within the photo limits; nothing when either cannot
// be decoded.
std::optional<bool> same_pixels(const QByteArray &a, const QByteArray &b);

} // namespace image
