/*
 * Reads a list of terminal addresses from a file, checks such a list, and turns an address into a
 * name fit for a folder. Reading and checking are separate steps: read_targets takes a line's text
 * as it stands, and check_addresses is what refuses malformed or repeated entries. Both report bad
 * input by throwing UsageError through fail.
 */
#include "targets.h"

#include "fileio/file_io.h"
#include "ip/terminal_address.h"

#include <QSet>

namespace cli {
namespace {

// A targets file is a list of addresses; a few thousand lines at most.
constexpr qint64 kMaxTargetsBytes = 1024 * 1024;

[[noreturn]] void fail(const QString &message)
{
    throw UsageError(message.toStdString());
}

} // namespace

QStringList read_targets(const QString &path)
{
    QByteArray bytes;
    try {
        bytes = fileio::read_whole(path, kMaxTargetsBytes);
    } catch (const fileio::FileError &error) {
        // A file error becomes a UsageError here, so callers have one exception type to handle.
        fail(QStringLiteral("targets file: %1").arg(QString::fromUtf8(error.what())));
    }
    QStringList addresses;
    for (QString line : QString::fromUtf8(bytes).split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.trimmed().isEmpty() || line.trimmed().startsWith(u'#'))
            continue;
        addresses << line.trimmed();
    }
    // A file of nothing but blank lines and "#" lines ends here too.
    if (addresses.isEmpty())
        fail(QStringLiteral("targets file \"%1\" lists no address").arg(path));
    return addresses;
}

void check_addresses(const QStringList &addresses)
{
    if (addresses.isEmpty())
        fail(QStringLiteral("no terminal address given"));
    QSet<QString> seen;
    for (const QString &address : addresses) {
        if (!ip::address_acceptable(address))
            fail(QStringLiteral("\"%1\" is not a terminal address (expected e.g. 192.168.1.100:8080)").arg(address));
        if (seen.contains(address))
            fail(QStringLiteral("the address %1 is listed twice").arg(address));
        seen.insert(address);
    }
}

QString folder_for(const QString &address)
{
    QString out;
    for (const QChar c : address) {
        const bool plain =
            (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'.' || c == u'-';
        out += plain ? c : u'_';
    }
    return out;
}

} // namespace cli
