#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// Text in a named charset ("UTF-8", "Shift_JIS", "EUC-JP", ...), the same on every platform. Qt without
// ICU (the Windows build) knows only the Unicode encodings and Latin-1 by name; the Japanese ones then go
// through Windows' own code pages.
namespace fileio {

// UTF-8 bytes as text, every character kept: QString::fromUtf8 drops a leading byte-order mark, which in
// a value or a cell (rather than at the start of a file) is part of the data.
QString utf8_text(QByteArrayView bytes);

// Whether text in this charset can be read and written here.
bool charset_known(const QByteArray &name);

// The bytes as text; nullopt when the charset is unknown or the bytes are not valid in it.
std::optional<QString> decode_charset(const QByteArray &bytes, const QByteArray &name);

// The text's bytes; nullopt when the charset is unknown or cannot hold every character.
std::optional<QByteArray> encode_charset(const QString &text, const QByteArray &name);

} // namespace fileio
