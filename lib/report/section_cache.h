#pragma once

// A terminal's versions section, the costly part of its page, taken from the last report where nothing
// it shows has changed since: the page holds the section between markers that carry a digest of what it
// was made from.

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace report {

// A night a terminal failed or was skipped, from the status branch's log.
struct Failure {
    QDateTime time;
    QString word; // failed or skipped
    QString reason;
};

// Everything a terminal's versions section shows, as a digest: the versions that changed it (ids, and
// the version before each), its failures, the template, the time zone the dates are shown in, and this
// program's version.
class SectionKey
{
public:
    SectionKey(const QString &address, const QString &folder, const QByteArray &template_hash, bool in_latest);
    // A version that changed the terminal, newest first, with the short id of the version before it
    // (empty for none).
    void add_version(const QString &id, const QString &short_id, const QString &before);
    QByteArray finish(const std::vector<Failure> &failures);

private:
    void add(const QString &text);

    QCryptographicHash m_hash{QCryptographicHash::Sha256};
};

struct CachedSection {
    QString html; // with its markers, as the page holds it
    std::optional<int> template_differences;
    QStringList pictures; // the "img/<name>" it shows
};

// The versions section as the last report's page holds it, when it was made from the same things as
// `key` says; none otherwise.
std::optional<CachedSection> cached_section(const QString &page_path, const QByteArray &key);

// A versions section between its markers, with its key and its count of differences from the template,
// for the next report to find.
QString keyed_section(const QByteArray &key, std::optional<int> template_differences, const QString &section);

} // namespace report
