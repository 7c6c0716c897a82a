#pragma once

#include "fileio/folder_lock.h"
#include "json/json_value.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace ip {

// Thrown when the backup directory or one of its files cannot be created, written, read or parsed.
class StoreError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Thrown when another operation (in this process or another) holds the backup directory for longer
// than the caller was willing to wait.
class StoreBusy : public StoreError
{
public:
    StoreBusy(const std::string &what, qint64 holder) : StoreError(what), m_holder(holder) {}
    qint64 holder() const { return m_holder; }

private:
    qint64 m_holder;
};

// The few file-system steps of a swap that another program can refuse (a virus scanner holding a file,
// a full disk). Tests hand the store one that refuses chosen steps; everything else is the real thing.
class StoreFileSystem
{
public:
    enum class Step {
        Done,
        Busy,   // refused for now because another program holds something (a sharing violation)
        Failed, // refused for good
    };
    virtual ~StoreFileSystem() = default;
    // Renames a file or directory; never replaces an existing target.
    virtual Step rename(const QString &from, const QString &to) const;
    // Removes a file, or an empty directory.
    virtual Step remove(const QString &path) const;
    // Whether names in this folder are told apart by case ("UI.json" and "ui.json" being two files).
    virtual bool names_case_sensitive(const QString &folder) const;
};

class StoreLock;

// The backup on disk: one directory ("data" in the working directory for the window) with "ui.json" for
// the UI configuration and one "<resource>.json" per UI resource. Nothing is cached; every call looks at
// the file system afresh.
//
// Folders that a backup makes beside the directory ("<name>.staging-<id>", "<name>.ready-<id>",
// "<name>.old-<id>") carry a marker file naming their transaction; the store touches no folder beside
// the directory that lacks one.
class BackupStore
{
public:
    static constexpr std::string_view kConfigFile = "ui";
    // No backup file the tool writes comes near this; a larger one is not a backup.
    static constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;
    // How long an operation waits for another one on the same directory to finish.
    static constexpr std::chrono::milliseconds kLockWait{10000};
    // The marker file of a folder made by a backup.
    static constexpr std::string_view kMarkerFile = ".velmora-set";

    // What a backup keeps beside its directory, or in it, only for a moment (its lock, its transaction's
    // folders, its marker), as wildcard patterns: never part of a backup, nor of a history of backups.
    static QStringList transient_patterns();
    // Whether a name is one of those.
    static bool is_transient(const QString &name);
    // The directory a transaction folder beside it belongs to ("data" for "data.staging-<id>"), or an
    // empty text for any other name.
    static QString transaction_owner(const QString &name);

    explicit BackupStore(const QString &directory = QStringLiteral("data"),
                         std::shared_ptr<const StoreFileSystem> file_system = {});

    const QString &directory() const { return m_directory; }
    // "<directory>/<name>.json"
    QString file_path(std::string_view name) const;
    // The directory as the store works on it: absolute and clean and, when it is a symbolic link, its
    // target, so that what is made beside it is made beside the real folder.
    QString resolved_directory() const;

    // A backup is present when "ui.json" exists; the resource files play no part in it.
    bool backup_present() const;
    bool file_exists(std::string_view name) const;

    // Creates the directory if it is missing; an existing one is left as it is.
    void ensure_directory() const;
    // Replaces "<name>.json" whole with the value's file form, or leaves the old file if it fails.
    void write_file(std::string_view name, const json::JsonValue &value) const;
    json::JsonValue read_file(std::string_view name) const;
    // Removes everything in the directory and leaves it there, empty. There must be one to wipe.
    void wipe(const StoreLock &lock) const;

    // Refuses (StoreError) a directory that is the working directory or holds it: a backup beside it, or
    // a wipe of it, would reach into what the user is working in.
    void refuse_enclosing_working_directory() const;
    // The first entry of the directory that a backup would not have written (not one of its seven files
    // or a marker); empty when there is none or no directory.
    QString first_foreign_entry() const;

    // Finishes or undoes what a backup that was killed left beside the directory, keeping one whole set.
    // Only folders carrying a matching marker are touched; the others are returned, one line each, for
    // the caller to report.
    QStringList recover(const StoreLock &lock) const;

private:
    friend class BackupTransaction;

    std::shared_ptr<const StoreFileSystem> m_file_system;
    QString m_directory;
};

// One operation's hold on a backup directory, across threads and processes, for as long as it lives: the
// folder lock, with its failures as the store's.
class StoreLock
{
public:
    using Purpose = fileio::FolderLock::Purpose;
    // Throws StoreBusy when the directory stays held for `wait`, StoreError when no lock can be made.
    StoreLock(const BackupStore &store, Purpose purpose, std::chrono::milliseconds wait = BackupStore::kLockWait,
              const std::function<void()> &while_waiting = {});
    StoreLock(const StoreLock &) = delete;
    StoreLock &operator=(const StoreLock &) = delete;

private:
    fileio::FolderLock m_lock;
};

// A new backup, built in a staging directory beside the store's directory. commit() puts it in the
// directory's place together with every file of the old backup that it did not rewrite, so that the
// result is what writing the same files one by one would give; a transaction that ends without a
// commit leaves the directory exactly as it was and nothing of its own behind.
class BackupTransaction
{
public:
    enum class Mode {
        CarryOver, // the old backup's files that were not rewritten stay (a terminal's backup)
        Replace,   // the new set alone takes the directory's place (a backup written out of the history)
    };
    // Refuses at once an old backup holding something that cannot be carried over (a folder, a pipe, a
    // device, a dangling link), before anything is asked of a terminal.
    BackupTransaction(const BackupStore &store, const StoreLock &lock, Mode mode = Mode::CarryOver);
    ~BackupTransaction();
    BackupTransaction(const BackupTransaction &) = delete;
    BackupTransaction &operator=(const BackupTransaction &) = delete;

    void write_file(std::string_view name, const json::JsonValue &value);
    // Writes a file's text as it is; the caller has checked that it parses.
    void write_text(std::string_view name, const std::string &text);
    // Puts the new set in place. Once it is there the backup is made: what cannot be tidied after that
    // (the folder above not synced, a marker or the old set not removed) comes back as one warning line,
    // and is finished by the next recover().
    QStringList commit();

private:
    const BackupStore &m_store;
    Mode m_mode;
    QString m_id;
    QString m_directory; // resolved
    QString m_staging;
    QString m_ready;
    QString m_old;
    QStringList m_written; // file names
    bool m_committed = false;
};

} // namespace ip
