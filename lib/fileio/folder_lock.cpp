#include "fileio/folder_lock.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QLockFile>
#include <QThread>

#include <algorithm>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace fileio {

QString resolved_folder(const QString &folder)
{
    const QFileInfo info(QDir::current().absoluteFilePath(QDir::cleanPath(folder)));
    if (info.exists())
        return info.canonicalFilePath();
    if (info.isSymLink()) // a link whose target is not there (yet): the target is what would be made
        return QDir::cleanPath(info.symLinkTarget());
    return QDir::cleanPath(info.absoluteFilePath());
}

namespace {

// Whether a lock that QLockFile counts as held names a process id that no longer means its maker: pids
// are reused (here they wrap at 32768), and QLockFile takes a kernel thread, or any process that happens
// to have the number and the program's name, for the holder.
bool held_by_a_reused_pid(const QLockFile &lock)
{
#ifdef __linux__
    qint64 pid = 0;
    QString host;
    QString application;
    if (!lock.getLockInfo(&pid, &host, &application) || pid <= 0)
        return false;
    // A lock written on another machine (a ROOT on a share) names a process of that machine's.
    if (host != QSysInfo::machineHostName())
        return false;
    const QString proc = QStringLiteral("/proc/%1").arg(pid);
    if (!QFileInfo::exists(proc))
        return false; // gone: QLockFile itself knows that one
    // A kernel thread has no command line: never a holder of ours. (Another user's process hides its
    // program, not its command line.)
    QFile command_line(proc + QStringLiteral("/cmdline"));
    if (command_line.open(QIODevice::ReadOnly) && command_line.read(1).isEmpty())
        return true;
    // A process that started after the lock was written did not write it.
    QFile stat(proc + QStringLiteral("/stat"));
    QFile uptime(QStringLiteral("/proc/uptime"));
    if (!stat.open(QIODevice::ReadOnly) || !uptime.open(QIODevice::ReadOnly))
        return false;
    const QByteArray fields = stat.readAll();
    const QList<QByteArray> after_name = fields.mid(fields.lastIndexOf(')') + 2).split(' ');
    bool ok = false;
    const qint64 start_ticks = after_name.value(19).toLongLong(&ok); // field 22 of the whole line
    const double up = uptime.readAll().split(' ').value(0).toDouble();
    const long ticks_per_second = sysconf(_SC_CLK_TCK);
    if (!ok || up <= 0 || ticks_per_second <= 0)
        return false;
    const double started_ago = up - static_cast<double>(start_ticks) / static_cast<double>(ticks_per_second);
    const QDateTime written = QFileInfo(lock.fileName()).lastModified();
    if (!written.isValid())
        return false;
    const double written_ago = static_cast<double>(written.msecsTo(QDateTime::currentDateTime())) / 1000.0;
    return started_ago + 1.0 < written_ago;
#else
    Q_UNUSED(lock);
    return false;
#endif
}

// Whether the lock file was left by a process killed before it could say who it is: QLockFile makes the
// file first and writes its maker's number into it just after, so one still without it seconds later has
// no maker left.
bool left_unfinished(const QLockFile &lock)
{
    qint64 pid = 0;
    QString host;
    QString application;
    if (lock.getLockInfo(&pid, &host, &application))
        return false;
    const QFileInfo info(lock.fileName());
    return info.exists() && info.lastModified().msecsTo(QDateTime::currentDateTime()) > 5000;
}

} // namespace

FolderLock::FolderLock(const QString &folder, Purpose purpose, std::chrono::milliseconds wait,
                       const std::function<void()> &while_waiting)
{
    const QString directory = resolved_folder(folder);
    const QString parent = QFileInfo(directory).absolutePath();
    if (!QFileInfo(parent).isDir()) {
        if (purpose == Purpose::Read)
            return;
        if (!QDir().mkpath(parent))
            throw FileError(QStringLiteral("cannot create \"%1\"").arg(QDir::toNativeSeparators(parent)).toStdString());
    }
    auto lock = std::make_unique<QLockFile>(directory + QStringLiteral(".lock"));
    // Operations may take minutes (many slow requests): only a lock whose process is gone is stale.
    lock->setStaleLockTime(0);
    // A lock that no live process holds any more is taken over; QLockFile itself removes it only while
    // no holder has it open.
    const auto try_once = [&lock] {
        if (lock->tryLock(0))
            return true;
        if (lock->error() != QLockFile::LockFailedError || !(held_by_a_reused_pid(*lock) || left_unfinished(*lock)))
            return false;
        lock->removeStaleLockFile();
        return lock->tryLock(0);
    };
    bool locked = try_once();
    if (!locked && lock->error() == QLockFile::LockFailedError) {
        constexpr qint64 kSlice = 20; // milliseconds between the caller's turns
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < wait.count()) {
            if (while_waiting)
                while_waiting();
            QThread::msleep(static_cast<unsigned long>(std::min<qint64>(kSlice, wait.count() - waited.elapsed() + 1)));
            if ((locked = try_once()) || lock->error() != QLockFile::LockFailedError)
                break;
        }
    }
    if (locked) {
        m_lock = std::move(lock);
        return;
    }
    if (lock->error() == QLockFile::LockFailedError) {
        qint64 pid = 0;
        QString host;
        QString application;
        lock->getLockInfo(&pid, &host, &application);
        throw FolderBusy(QStringLiteral("the backup directory \"%1\" is in use by process %2; try again when it "
                                        "has finished")
                             .arg(QDir::toNativeSeparators(directory), QString::number(pid))
                             .toStdString(),
                         pid);
    }
    // No lock can be made here (a read-only folder): a reader goes on without, since no writer can work
    // there either.
    if (purpose == Purpose::Read)
        return;
    throw FileError(QStringLiteral("cannot lock \"%1\": no lock file can be made beside it")
                        .arg(QDir::toNativeSeparators(directory))
                        .toStdString());
}

FolderLock::~FolderLock() = default;

} // namespace fileio
