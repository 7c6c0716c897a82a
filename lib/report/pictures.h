#pragma once

#include "json/json_value.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <optional>
#include <utility>

namespace report {

// The report's pictures: each written once into its folder's "img", under a name made of its bytes, and
// only when its bytes are an image type that the pages allow; or taken over from the last report.
class Pictures
{
public:
    explicit Pictures(QString folder) : m_folder(std::move(folder)) {}

    // A picture as the pages show it (`prefix` leads from the page to the report's folder); otherwise
    // what it is, in words. Throws ReportError when it cannot be written.
    QString picture(const QByteArray &bytes, const QString &prefix);
    // The picture a logo's value holds, as the pages show it; none when the value is no picture.
    std::optional<QString> shown_picture(const std::optional<json::JsonValue> &value, const QString &prefix);
    // Takes "img/<name>" over from the last report's folder; false when it can be neither linked nor copied.
    bool take_over(const QString &previous, const QString &name);

    // The pictures written or taken over, each once.
    int count() const { return m_count; }

private:
    QString m_folder;
    QSet<QString> m_linked;             // pictures taken over from the last report
    QHash<QString, QString> m_pictures; // written name -> its words; empty words: not a picture
    // A logo's text (by its length and two seeded digests) -> how the pages show it; none: not a picture.
    QHash<QByteArray, std::optional<QString>> m_shown;
    int m_count = 0;
};

} // namespace report
