/*
 * Keeps rows in a temporary file as length-prefixed binary records behind a fixed header, and
 * plays them back in the order written. The constructor takes a lock file and then creates the
 * data file; append() writes and counts one record per row, and for_each() rewinds to just behind
 * the header and parses as many records as were counted. Both files carry the same random id in
 * their names, which is how remove_abandoned() gets from a leftover lock to its spool. After a
 * failed write, append(), finish() and for_each() throw from then on.
 */
#include "add/row_spool.h"

#include "fileio/charset.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtEndian>

#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#endif

namespace add {
namespace {

// The first bytes of every spool: what remove_abandoned() goes by, with the name.
const QByteArray kMagic = QByteArrayLiteral("VELMORA-SPOOL 1\n");
constexpr const char *kPrefix = "velmora-spool-";
// Bounds on what is read back: a row has twelve cells of a CSV line and one photo.
constexpr quint32 kMaxCells = 64;
constexpr quint32 kMaxCellBytes = 16 * 1024 * 1024;
constexpr quint32 kMaxPhotoBytes = 128 * 1024 * 1024;

[[noreturn]] void fail(const QString &message)
{
    throw SpoolError(message.toStdString());
}

// The id must have the form the constructor gives it, exactly 16 lowercase hex digits; a lock file
// named otherwise is not matched and so is left alone.
const QRegularExpression &lock_name()
{
    static const QRegularExpression pattern(QStringLiteral("^velmora-spool-([0-9a-f]{16})\\.lock$"));
    return pattern;
}

QString spool_name(const QString &id)
{
    return QLatin1String(kPrefix) + id + QStringLiteral(".spool");
}

QString lock_file_name(const QString &id)
{
    return QLatin1String(kPrefix) + id + QStringLiteral(".lock");
}

bool starts_with_magic(const QString &path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    return file.read(kMagic.size()) == kMagic;
}

#ifdef _WIN32
// Only the file's owner may open it: a protected ACL with one entry, full access for the current user,
// instead of what the folder would pass down.
bool make_private(const QString &path)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<char> buffer(size);
    const bool got = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    if (!got)
        return false;
    // The SID pointer leads into buffer, so buffer has to live until SetEntriesInAclW has built
    // the ACL from it.
    PSID user = reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid;
    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = GENERIC_ALL;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(user);
    PACL acl = nullptr;
    if (SetEntriesInAclW(1, &access, nullptr, &acl) != ERROR_SUCCESS)
        return false;
    std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    // The PROTECTED flag is what cuts off inheritance; without it the folder's inheritable entries
    // could still be added to the single one set here.
    const DWORD result = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                               nullptr, nullptr, acl, nullptr);
    LocalFree(acl);
    return result == ERROR_SUCCESS;
}
#endif

void put_u32(QByteArray &out, quint32 value)
{
    const quint32 little = qToLittleEndian(value);
    out.append(reinterpret_cast<const char *>(&little), sizeof little);
}

} // namespace

RowSpool::RowSpool(const QString &folder)
{
    const QString shown = QDir::toNativeSeparators(folder);
    if (!QFileInfo(folder).isDir())
        fail(QStringLiteral("cannot make a spool in \"%1\": it is not a folder").arg(shown));
    // A 64-bit random number padded to 16 hex digits, so 255 becomes 00000000000000ff. Without the
    // padding a small number would give a name that lock_name() rejects.
    const QString id = QStringLiteral("%1").arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
    const QDir dir(folder);
    // The lock comes first and goes last: a spool without a live lock beside it is an abandoned one.
    m_lock = std::make_unique<QLockFile>(dir.filePath(lock_file_name(id)));
    // Zero turns off staleness by age, so a long load does not lose its lock; QLockFile still
    // recognises a lock whose process has died.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0))
        fail(QStringLiteral("cannot make a spool in \"%1\": no lock file can be made there").arg(shown));
    m_file = std::make_unique<QFile>(dir.filePath(spool_name(id)));
    // NewOnly makes the open fail if the name is already there, so an existing file is not
    // overwritten.
    if (!m_file->open(QIODevice::ReadWrite | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        fail(QStringLiteral("cannot make a spool in \"%1\": %2").arg(shown, m_file->errorString()));
#ifdef _WIN32
    // A throwing constructor does not run the destructor, so each failure from here on has to
    // close and remove the file itself; the lock is released when m_lock is destroyed as a member.
    if (!make_private(m_file->fileName())) {
        m_file->close();
        m_file->remove();
        fail(QStringLiteral("cannot make \"%1\" readable by its owner alone")
                 .arg(QDir::toNativeSeparators(m_file->fileName())));
    }
#endif
    if (m_file->write(kMagic) != kMagic.size()) {
        const QString why = m_file->errorString();
        m_file->close();
        m_file->remove();
        fail(QStringLiteral("cannot write a spool in \"%1\": %2").arg(shown, why));
    }
}

RowSpool::~RowSpool()
{
    // The file goes while the lock is still held, so remove_abandoned() in another process cannot
    // take the lock for a spool that is just being removed.
    if (m_file) {
        m_file->close();
        m_file->remove();
    }
    m_file.reset();
    m_lock.reset(); // unlocks, removing the lock file
}

QString RowSpool::path() const
{
    return m_file->fileName();
}

void RowSpool::append(const ExportRow &row)
{
    if (m_broken)
        fail(QStringLiteral("the spool \"%1\" could not be written before").arg(QDir::toNativeSeparators(path())));
    // The record is built whole and handed over in one write: cell count, then each cell's byte
    // length and UTF-8 bytes, then the photo's length and bytes. The cells "ab" and "é" without a
    // photo give 4 + (4 + 2) + (4 + 2) + 4 = 20 bytes, as "é" takes two.
    QByteArray record;
    put_u32(record, static_cast<quint32>(row.cells.size()));
    for (const QString &cell : row.cells) {
        const QByteArray bytes = cell.toUtf8();
        put_u32(record, static_cast<quint32>(bytes.size()));
        record += bytes;
    }
    put_u32(record, static_cast<quint32>(row.photo_jpeg.size()));
    record += row.photo_jpeg;
    if (m_file->write(record) != record.size()) {
        // Part of the record may already be in the file, and for_each() could not find its way
        // past it, so the spool is given up for good.
        m_broken = true;
        fail(QStringLiteral("cannot write the spool \"%1\": %2")
                 .arg(QDir::toNativeSeparators(path()), m_file->errorString()));
    }
    ++m_rows;
}

void RowSpool::finish()
{
    // QFile buffers writes, so a full disk may show up only at this flush and not in append().
    if (m_broken || !m_file->flush()) {
        m_broken = true;
        fail(QStringLiteral("cannot write the spool \"%1\": %2")
                 .arg(QDir::toNativeSeparators(path()), m_file->errorString()));
    }
}

void RowSpool::for_each(const std::function<void(const ExportRow &)> &take) const
{
    QFile &file = *m_file;
    const QString shown = QDir::toNativeSeparators(path());
    if (m_broken || !file.flush() || !file.seek(kMagic.size()))
        fail(QStringLiteral("cannot read the spool \"%1\": %2").arg(shown, file.errorString()));
    const auto read_exactly = [&](qint64 count) {
        QByteArray bytes = file.read(count);
        if (bytes.size() != count)
            fail(QStringLiteral("cannot read the spool \"%1\": it ends early").arg(shown));
        return bytes;
    };
    // The limit is checked before the length is used for a read, so a damaged length cannot ask
    // for gigabytes. The limit itself is allowed: 64 cells pass, 65 do not.
    const auto read_u32 = [&](quint32 limit) {
        const QByteArray bytes = read_exactly(4);
        const quint32 value = qFromLittleEndian<quint32>(bytes.constData());
        if (value > limit)
            fail(QStringLiteral("cannot read the spool \"%1\": it is damaged").arg(shown));
        return value;
    };
    // The row count in memory decides where reading stops, not the end of the file. The callback
    // must not append to this spool, as reading and writing use the same file position.
    for (std::size_t i = 0; i < m_rows; ++i) {
        ExportRow row;
        const quint32 cells = read_u32(kMaxCells);
        for (quint32 c = 0; c < cells; ++c)
            row.cells << fileio::utf8_text(read_exactly(read_u32(kMaxCellBytes)));
        row.photo_jpeg = read_exactly(read_u32(kMaxPhotoBytes));
        take(row);
    }
    // Appending goes on at the end.
    file.seek(file.size());
}

QStringList RowSpool::remove_abandoned(const QString &folder)
{
    QStringList removed;
    const QDir dir(folder);
    for (const QString &name : dir.entryList({QLatin1String(kPrefix) + QStringLiteral("*.lock")},
                                             QDir::Files | QDir::Hidden | QDir::System)) {
        const QRegularExpressionMatch match = lock_name().match(name);
        if (!match.hasMatch())
            continue;
        const QString spool = dir.filePath(spool_name(match.captured(1)));
        // Only a spool of ours, with its lock beside it: nothing else in the folder is ever touched.
        if (!starts_with_magic(spool))
            continue;
        QLockFile lock(dir.filePath(name));
        lock.setStaleLockTime(0);
        // Taken only when the process that held it is gone.
        if (!lock.tryLock(0))
            continue;
        // Removed while the lock is held, and reported only if the deletion worked; unlock() then
        // deletes the lock file.
        if (QFile::remove(spool))
            removed << QDir::toNativeSeparators(spool);
        lock.unlock();
    }
    return removed;
}

} // namespace add
