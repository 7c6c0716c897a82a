/*
 * Reads and replaces whole files and puts directory entries on disk, with failures passed through
 * fail() as a FileError naming the path and the reason. The functions share no state, so each call
 * stands alone. Reading goes from checks on the path to a bounded loop, while writing goes through
 * a QSaveFile that takes the target's place only on commit.
 */
#include "fileio/file_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace fileio {

Qt::CaseSensitivity path_case()
{
#ifdef _WIN32
    return Qt::CaseInsensitive;
#else
    return Qt::CaseSensitive;
#endif
}
namespace {

[[noreturn]] void fail(const QString &message)
{
    throw FileError(message.toStdString());
}

} // namespace

QByteArray read_whole(const QString &path, qint64 max_bytes)
{
    const QString shown = QDir::toNativeSeparators(path);
    const QFileInfo info(path);
    if (!info.exists())
        fail(QStringLiteral("cannot read \"%1\": no such file").arg(shown));
    if (!info.isFile())
        fail(QStringLiteral("cannot read \"%1\": not a regular file").arg(shown));
    if (info.size() > max_bytes)
        fail(QStringLiteral("cannot read \"%1\": %2 bytes, more than the limit of %3")
                 .arg(shown, QString::number(info.size()), QString::number(max_bytes)));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read \"%1\": %2").arg(shown, file.errorString()));
    // The size looked at may be wrong (a file still growing, a kernel file that claims 0 bytes): read in
    // chunks and never past the limit.
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(info.size()));
    constexpr qint64 kChunk = 1 << 20;
    for (;;) {
        // Asks for up to one byte past the limit to tell a full file from an oversized one: with
        // max_bytes 10 and 10 bytes held it requests 1, and either gets nothing and accepts the
        // file, or reaches 11 and fails below.
        const QByteArray chunk = file.read(std::min(kChunk, max_bytes + 1 - bytes.size()));
        // Must come before the empty check: a failed read also returns no bytes and would
        // otherwise pass for the end of the file.
        if (file.error() != QFileDevice::NoError)
            fail(QStringLiteral("cannot read \"%1\": %2").arg(shown, file.errorString()));
        if (chunk.isEmpty())
            break;
        bytes += chunk;
        if (bytes.size() > max_bytes)
            fail(QStringLiteral("cannot read \"%1\": more than the limit of %2 bytes")
                     .arg(shown, QString::number(max_bytes)));
    }
    return bytes;
}

void write_whole(const QString &path, std::string_view bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        fail(QStringLiteral("cannot write \"%1\": %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    // A short write skips commit(), and the uncommitted QSaveFile then discards its temporary
    // file.
    if (file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()) ||
        !file.commit())
        fail(QStringLiteral("cannot write \"%1\": %2").arg(QDir::toNativeSeparators(path), file.errorString()));
}

void sync_directory(const QString &path)
{
#ifdef _WIN32
    Q_UNUSED(path);
#else
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // EINVAL means the descriptor does not support syncing, which counts as success.
    if (fd < 0 || (::fsync(fd) != 0 && errno != EINVAL)) {
        // Saved first because close() may overwrite errno.
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        fail(QStringLiteral("cannot sync \"%1\": %2")
                 .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(error))));
    }
    ::close(fd);
#endif
}

} // namespace fileio
