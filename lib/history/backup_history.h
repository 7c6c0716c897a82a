#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

struct git_repository;

namespace history {

// A repository that cannot be opened, read or written; what() says which and why.
class HistoryError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The folder is not the working tree of a repository.
class NotAHistory : public HistoryError
{
public:
    using HistoryError::HistoryError;
};

// A revision that names no version of this history.
class UnknownVersion : public HistoryError
{
public:
    using HistoryError::HistoryError;
};

struct FileChange {
    enum class Kind { Added, Changed, Removed };
    QString file;
    Kind kind;
};

QString word_for(FileChange::Kind kind);

struct Version {
    QString id;       // the commit's full hexadecimal id
    QString short_id; // its shortest unambiguous form, at least seven digits
    QDateTime time;   // when it was made, with the maker's offset from UTC
    QString summary;  // the first line of its message
    std::vector<FileChange> changes; // a folder's files that it changed, when asked about one folder
};

// A fleet's backups as versions: the fleet's folder is the working tree of a git repository, and each
// version is a commit of the whole tree. The working tree stays the latest state, so its folders are plain
// backup directories; the files a backup keeps beside them for a moment are never committed.
class BackupHistory
{
public:
    // Opens the repository whose working tree is `root` (never one of the folders above it); throws
    // NotAHistory when there is none.
    static BackupHistory open(const QString &root);
    // Opens it, or makes `root` (and the folders above it) a new repository whose branch is "main".
    static BackupHistory open_or_create(const QString &root);

    BackupHistory(BackupHistory &&) noexcept;
    BackupHistory &operator=(BackupHistory &&) noexcept;
    ~BackupHistory();

    // Removes the lock files that a process killed while writing left in the repository. The caller
    // holds the fleet's folder, so no other writer can be at work.
    QStringList remove_stale_locks() const;

    // Commits what the tree holds beyond the last version before a run adds its own: what an interrupted
    // run finished, what was there when the history began, or what was changed by hand. Returns the
    // version made, if any.
    std::optional<Version> commit_leftovers() const;
    // Notes that a run is writing into the tree, until commit_run() is done with it; a tree found changed
    // while the note is there is what an interrupted run left.
    void begin_run() const;
    // Commits the tree when it differs from the last version, with this message; nothing otherwise.
    std::optional<Version> commit_run(const QString &message) const;

    // The versions, newest first, along the first parents. With a folder: only those that changed it,
    // each with the files it changed there.
    std::vector<Version> versions(const QString &folder = {}) const;

    // The commit a revision names ("a1b2c3d", "HEAD~3", a tag); throws UnknownVersion.
    Version resolve(const QString &revision) const;
    // The files of a folder at a version (by the id resolve() gave), by name; nothing when the version does
    // not hold the folder. A file larger than `max_bytes` is a HistoryError.
    std::optional<std::map<QString, QByteArray>> folder_at(const QString &id, const QString &folder,
                                                         qint64 max_bytes) const;

    // Pushes the branch to a remote: a path or any URL the library was built for. A rejected update is a
    // HistoryError, and the local history stays as it is.
    void push(const QString &remote) const;

private:
    BackupHistory(git_repository *repository, QString root);
    struct Staged;
    Staged stage() const;
    std::optional<Version> commit_if_changed(const QString &message, bool list_changes) const;

    git_repository *m_repository = nullptr;
    QString m_root;
};

// A remote as it may be shown: the password of a URL's user part replaced.
QString shown_remote(const QString &remote);

} // namespace history
