#include "report/pictures.h"

#include "image/image_compare.h"
#include "ip/settings_diff.h"
#include "report/fleet_report.h"
#include "report/pages.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace report {
namespace {

// A file of the last report in the new one: a second name for the same bytes, which neither report ever
// changes in place, or a copy where the file system has no such names.
bool link_or_copy(const QString &from, const QString &to)
{
#ifdef _WIN32
    if (CreateHardLinkW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(to).utf16()),
                        reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(from).utf16()), nullptr))
        return true;
#else
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
#endif
    return QFile::copy(from, to);
}

// The text that may hold a start-up logo's picture: the value itself, or the image an object holds (a
// terminal's first version shows the whole data object as added).
const json::JsonValue *image_text(const std::optional<json::JsonValue> &value)
{
    if (!value)
        return nullptr;
    if (value->kind() == json::JsonValue::Kind::String)
        return &*value;
    const json::JsonValue *holder = &*value;
    if (const json::JsonValue *data = holder->find("data"))
        holder = data;
    const json::JsonValue *image = holder->find("image");
    return image && image->kind() == json::JsonValue::Kind::String ? image : nullptr;
}

} // namespace

// A picture as the pages show it: written once, under a name made of its bytes, and only when its bytes
// are an image type that the pages allow; otherwise what it is, in words.
QString Pictures::picture(const QByteArray &bytes, const QString &prefix)
{
    const QString not_one =
        QStringLiteral("<span class=\"muted\">画像ではありません（%1 バイト）</span>").arg(bytes.size());
    const QString type = sniffed_image_type(bytes);
    if (type.isEmpty())
        return not_one;
    const QString name =
        QStringLiteral("img/%1.%2")
            .arg(QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(32)),
                 type);
    // Each picture is decoded once, however many versions and pages show it.
    auto known = m_pictures.find(name);
    if (known == m_pictures.end()) {
        QString words;
        if (const std::optional<image::ImageFacts> facts = image::image_facts(bytes)) {
            if (!m_linked.contains(name)) {
                put_file(m_folder, name, bytes);
                ++m_count;
            }
            words = QStringLiteral("%1 %2 × %3、%4 バイト")
                        .arg(facts->format)
                        .arg(facts->width)
                        .arg(facts->height)
                        .arg(bytes.size());
        }
        known = m_pictures.insert(name, words);
    }
    if (known->isEmpty())
        return not_one;
    return QStringLiteral("<img src=\"%1%2\" alt=\"%3\"><figcaption>%3</figcaption>")
        .arg(prefix, name, escaped(*known));
}

// The picture a logo's value holds, as the pages show it; none when the value is no picture. The same
// logo is on many pages (every terminal that differs from the template): each is decoded and named once.
std::optional<QString> Pictures::shown_picture(const std::optional<json::JsonValue> &value, const QString &prefix)
{
    const json::JsonValue *text = image_text(value);
    if (!text)
        return std::nullopt;
    const std::string &characters = text->as_string();
    const QByteArrayView view(characters.data(), static_cast<qsizetype>(characters.size()));
    QByteArray key = prefix.toUtf8();
    for (const std::size_t part :
         {static_cast<std::size_t>(characters.size()), qHash(view, 0x5eed1), qHash(view, 0x5eed2)})
        key += QByteArray::number(static_cast<qulonglong>(part), 36) + ':';
    if (const auto found = m_shown.constFind(key); found != m_shown.constEnd())
        return *found;
    std::optional<QString> shown;
    if (const std::optional<QByteArray> bytes = ip::settings_diff::picture_in(*text))
        shown = picture(*bytes, prefix);
    m_shown.insert(key, shown);
    return shown;
}

bool Pictures::take_over(const QString &previous, const QString &name)
{
    if (m_linked.contains(name) || m_pictures.contains(name))
        return true;
    QDir().mkpath(m_folder + QStringLiteral("/img"));
    if (!link_or_copy(previous + u'/' + name, m_folder + u'/' + name))
        return false;
    m_linked.insert(name);
    ++m_count;
    return true;
}

QString sniffed_image_type(const QByteArray &bytes)
{
    if (bytes.startsWith("\x89PNG\r\n\x1a\n"))
        return QStringLiteral("png");
    if (bytes.startsWith("\xff\xd8\xff"))
        return QStringLiteral("jpeg");
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
        return QStringLiteral("gif");
    if (bytes.startsWith("BM") && bytes.size() > 26)
        return QStringLiteral("bmp");
    if (bytes.size() > 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
        return QStringLiteral("webp");
    return {};
}

} // namespace report
