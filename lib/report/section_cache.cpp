/*
 * Keeps a versions section inside its own page and finds it again by digest. SectionKey feeds what
 * the section depends on into one SHA-256, so order counts: the constructor, then add_version for
 * each version, then finish with the failures. keyed_section wraps the HTML in markers that carry
 * the digest, and cached_section reads a page back and returns the section only when its digest
 * equals the new key. Both share one marker format, so a change to either needs the other.
 */
#include "report/section_cache.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>

namespace report {
namespace {

const QString kSectionBegins = QStringLiteral("<!-- velmora-section ");
const QString kSectionEnds = QStringLiteral("<!-- /velmora-section -->\n");

} // namespace

SectionKey::SectionKey(const QString &address, const QString &folder, const QByteArray &template_hash, bool in_latest)
{
    // The form's number goes up whenever the section's HTML changes, so that no report keeps an old one.
    add(QStringLiteral("velmora report section 1 %1").arg(QCoreApplication::applicationVersion()));
    // The offset in force now, in seconds: when clocks go from 3600 to 7200 for summer, the key
    // changes and the section is made again.
    add(QString::number(QDateTime::currentDateTime().offsetFromUtc()));
    add(address);
    add(folder);
    add(QString::fromLatin1(template_hash));
    add(in_latest ? QStringLiteral("in the last version") : QStringLiteral("not in the last version"));
}

void SectionKey::add(const QString &text)
{
    m_hash.addData(text.toUtf8());
    // The newline ends each text, so that "ab" then "c" does not digest like "a" then "bc".
    m_hash.addData(QByteArrayView("\n", 1));
}

void SectionKey::add_version(const QString &id, const QString &short_id, const QString &before)
{
    add(id); // which holds its time and summary
    add(short_id);
    add(before);
}

QByteArray SectionKey::finish(const std::vector<Failure> &failures)
{
    add(QStringLiteral("failures"));
    for (const Failure &failure : failures) {
        add(failure.time.toString(Qt::ISODateWithMs));
        add(failure.word);
        add(failure.reason);
    }
    return m_hash.result().toHex();
}

std::optional<CachedSection> cached_section(const QString &page_path, const QByteArray &key)
{
    QFile file(page_path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024 * 1024)
        return std::nullopt;
    const QString text = QString::fromUtf8(file.readAll());
    const qsizetype begins = text.indexOf(kSectionBegins);
    if (begins < 0)
        return std::nullopt;
    const qsizetype header_end = text.indexOf(QStringLiteral(" -->\n"), begins);
    const qsizetype ends = text.indexOf(kSectionEnds, begins);
    if (header_end < 0 || ends < header_end)
        return std::nullopt;
    const QStringList header =
        text.mid(begins + kSectionBegins.size(), header_end - begins - kSectionBegins.size()).split(u' ');
    if (header.size() != 2 || header[0].toLatin1() != key)
        return std::nullopt;
    bool counted = false;
    const int count = header[1].toInt(&counted);
    CachedSection cached;
    cached.html = text.mid(begins, ends + kSectionEnds.size() - begins);
    // keyed_section writes -1 for no count, so a negative or unreadable number comes back as none,
    // while 0 stays a count.
    cached.template_differences = counted && count >= 0 ? std::optional<int>(count) : std::nullopt;
    // The capture leaves out the leading "../", so the list holds paths from the report's folder,
    // and a picture shown twice is listed twice.
    static const QRegularExpression pictures(QStringLiteral("src=\"\\.\\./(img/[0-9a-f]{32}\\.[a-z]+)\""));
    for (QRegularExpressionMatchIterator it = pictures.globalMatch(cached.html); it.hasNext();)
        cached.pictures << it.next().captured(1);
    return cached;
}

QString keyed_section(const QByteArray &key, std::optional<int> template_differences, const QString &section)
{
    return kSectionBegins + QString::fromLatin1(key) + u' ' + QString::number(template_differences.value_or(-1)) +
           QStringLiteral(" -->\n") + section + kSectionEnds;
}

} // namespace report
