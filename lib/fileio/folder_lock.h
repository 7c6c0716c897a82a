#pragma once

#include "fileio/file_io.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QLockFile;

namespace fileio {

// Thrown when another operation (in this process or another) holds a folder for longer than the caller
// was willing to wait.
class FolderBusy : public FileError
{
public:
    FolderBusy(const std::string &what, qint64 holder) : FileError(what), m_holder(holder) {}
    qint64 holder() const { return m_holder; }

private:
    qint64 m_holder;
};

// The folder as the tool works on it: absolute and clean and, when it is a symbolic link, its target, so
// that what is made beside it is made beside the real folder.
QString resolved_folder(const QString &folder);

// One operation's hold on a folder (a backup, a fleet, a report), across threads and processes, for as
// long as it lives: a lock file beside the folder, "<folder>.lock". A lock left by a process that was
// killed is taken over.
class FolderLock
{
public:
    enum class Purpose {
        Read,  // reads the folder; without a folder to lock in, there is nothing to read and no lock
        Write, // creates the folder that holds it if needed
    };
    // Waits up to `wait` for the folder; throws FolderBusy when it stays held, FileError when no lock can
    // be made. `while_waiting`, when given, is called every few milliseconds of the wait (a window paints
    // meanwhile).
    FolderLock(const QString &folder, Purpose purpose, std::chrono::milliseconds wait,
               const std::function<void()> &while_waiting = {});
    ~FolderLock();
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

private:
    std::unique_ptr<QLockFile> m_lock;
};

} // namespace fileio
