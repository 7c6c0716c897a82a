/*
 * Converts between bytes and text by charset name, trying Qt's converters first and, on Windows,
 * the system's code pages for names Qt does not know. charset_known(), decode_charset() and
 * encode_charset() follow the same order. Decoding and encoding by name yield a whole result or
 * nullopt, whereas utf8_text() has no way to report an error.
 */
#include "fileio/charset.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <limits>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace fileio {

QString utf8_text(QByteArrayView bytes)
{
    // With this flag the bytes EF BB BF 41 become two characters, U+FEFF and "A", instead of "A"
    // alone.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}
namespace {

#ifdef _WIN32
// The Japanese charsets by their registered names and common aliases, as Windows' code pages.
UINT windows_code_page(const QByteArray &name)
{
    const QByteArray lower = name.trimmed().toLower();
    for (const char *alias : {"shift_jis", "shift-jis", "sjis", "x-sjis", "ms_kanji", "csshiftjis", "cp932", "ms932",
                              "windows-31j", "windows-932"}) {
        if (lower == alias)
            return 932;
    }
    for (const char *alias : {"euc-jp", "eucjp", "x-euc-jp", "cseucpkdfmtjapanese"}) {
        if (lower == alias)
            return 20932;
    }
    for (const char *alias : {"iso-2022-jp", "csiso2022jp"}) {
        if (lower == alias)
            return 50220;
    }
    return 0;
}
#endif

} // namespace

bool charset_known(const QByteArray &name)
{
    if (QStringDecoder(name.constData()).isValid())
        return true;
#ifdef _WIN32
    return windows_code_page(name) != 0;
#else
    return false;
#endif
}

std::optional<QString> decode_charset(const QByteArray &bytes, const QByteArray &name)
{
    // Stateless makes a sequence cut off at the end an error instead of something kept for the
    // next call, so half a UTF-8 character gives nullopt.
    QStringDecoder decoder(name.constData(), QStringConverter::Flag::Stateless);
    if (decoder.isValid()) {
        QString text = decoder.decode(bytes);
        if (decoder.hasError())
            return std::nullopt;
        return text;
    }
#ifdef _WIN32
    const UINT page = windows_code_page(name);
    if (page == 0 || bytes.size() >= std::numeric_limits<int>::max())
        return std::nullopt;
    // Windows treats an input length of 0 as an error and also returns 0 on failure, so empty
    // input has to be answered before the call.
    if (bytes.isEmpty())
        return QString();
    const int size = static_cast<int>(bytes.size());
    // ISO-2022-JP's code page takes no MB_ERR_INVALID_CHARS; its escapes are checked by the conversion.
    const DWORD flags = page == 50220 ? 0 : MB_ERR_INVALID_CHARS;
    // The first call only measures; the second writes into text of that size. wchar_t has 16 bits
    // on Windows, like QChar, so the string's own buffer can take the result.
    const int length = MultiByteToWideChar(page, flags, bytes.constData(), size, nullptr, 0);
    if (length == 0)
        return std::nullopt;
    QString text(length, Qt::Uninitialized);
    MultiByteToWideChar(page, flags, bytes.constData(), size, reinterpret_cast<wchar_t *>(text.data()), length);
    return text;
#else
    return std::nullopt;
#endif
}

std::optional<QByteArray> encode_charset(const QString &text, const QByteArray &name)
{
    QStringEncoder encoder(name.constData(), QStringConverter::Flag::Stateless);
    if (encoder.isValid()) {
        QByteArray bytes = encoder.encode(text);
        if (encoder.hasError())
            return std::nullopt;
        return bytes;
    }
#ifdef _WIN32
    const UINT page = windows_code_page(name);
    // Stricter than in decoding, because the length of the output has to fit an int too and one
    // UTF-16 unit can become several bytes.
    if (page == 0 || text.size() >= std::numeric_limits<int>::max() / 4)
        return std::nullopt;
    if (text.isEmpty())
        return QByteArray();
    const auto *wide = reinterpret_cast<const wchar_t *>(text.utf16());
    const int size = static_cast<int>(text.size());
    BOOL lossy = FALSE;
    // Code pages 5022x take neither WC_NO_BEST_FIT_CHARS nor a "used default" flag.
    const bool checked = page != 50220;
    // Where checked is true, Windows may not put in a lookalike, and lossy is set when a character
    // had to be replaced by the default one.
    const int length = WideCharToMultiByte(page, checked ? WC_NO_BEST_FIT_CHARS : 0, wide, size, nullptr, 0,
                                           nullptr, checked ? &lossy : nullptr);
    if (length == 0 || lossy)
        return std::nullopt;
    QByteArray bytes(length, Qt::Uninitialized);
    WideCharToMultiByte(page, checked ? WC_NO_BEST_FIT_CHARS : 0, wide, size, bytes.data(), length, nullptr, nullptr);
    return bytes;
#else
    return std::nullopt;
#endif
}

} // namespace fileio
