#pragma once

#include "history/terminal_folder.h"
#include "i18n/phrase.h"

#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

struct git_repository;
struct git_oid;
class QTranslator;

namespace history {

// A repository that cannot be opened, read or written; what() says which and why.
class HistoryError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A push that did not go, with why in words that can be said in either language.
class PushRefused : public HistoryError
{
public:
    explicit PushRefused(i18n::Phrase why) : HistoryError(why.english().toStdString()), m_why(std::move(why)) {}
    const i18n::Phrase &why() const { return m_why; }

private:
    i18n::Phrase m_why;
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

// The history cannot take a version as it stands (another branch asked for, HEAD moved off the branch):
// nothing was written, and the message says what to do.
class BranchError : public HistoryError
{
public:
    using HistoryError::HistoryError;
};

struct FileChange {
    enum class Kind { Added, Changed, Removed };
    QString file;
    Kind kind;
};

// A version's summary as stored ("backup: 3 ok, 1 failed; changed ..."), in the user's language; a
// summary written by hand stays as it is.
QString said_summary(const QString &summary, const QTranslator *translator = nullptr);
QString word_for(FileChange::Kind kind);

struct Version {
    QString id;       // the commit's full hexadecimal id
    QString short_id; // its shortest unambiguous form, at least seven digits
    QDateTime time;   // when it was made, with the maker's offset from UTC
    QString summary;  // the first line of its message
    QString message;  // the whole message
    std::vector<FileChange> changes; // a folder's files that it changed, when asked about one folder
};

// The branch a new history gets when none is named.
inline const char *const kDefaultBranch = "main";

// A fleet's own list of its terminals, in ROOT beside their folders and versioned with them, so that the
// history shows when a terminal was added or removed.
inline constexpr const char *kTargetsFile = "targets.txt";
inline constexpr qint64 kMaxTargetsFileBytes = 1024 * 1024;

// The fleet root (a folder with a history of this tool's) that holds `path` at any depth, or nothing.
std::optional<QString> enclosing_root(const QString &path);

// What a folder is to the commands that take a fleet's folder, told before anything is read or written
// there: only a history that this tool began (its first version is a fleet's night, or it has none yet
// and was made here) is a fleet, and only a folder that does not exist, is empty or holds nothing but a
// fleet's own entries (terminals' folders, the list) may become one. Anything else is refused: a folder
// that is not one, someone else's repository, a bare one, a .git folder or any folder inside a
// repository or a fleet, a folder this user cannot read.
struct FleetFolder {
    enum class Kind { Fleet, New, Refused } kind = Kind::Refused;
    i18n::Phrase why; // New: that it holds no history yet; Refused: what it is
};
FleetFolder examine_fleet_folder(const QString &folder);

// A fleet's backups as versions: the fleet's folder is the working tree of a git repository, and each
// version is a commit, on the history's one branch, of the terminals' folders and their seven backup
// files. Nothing else under the folder is ever read into a version. The working tree stays the latest
// state, so its folders are plain backup directories.
// What an update did to one of a clone's branches.
struct BranchUpdate {
    QString branch;
    QString before; // short ids
    QString after;  // the other side's
    enum class Outcome {
        UpToDate,
        Moved,          // fast-forwarded, its folders too when it is the one checked out
        Ahead,          // holds versions the other side lacks: left as it is
        FoldersChanged, // checked out, its folders changed since its last version: left as it is
    } outcome = Outcome::UpToDate;
};

class BackupHistory
{
public:
    // Opens the repository whose working tree is `root` (never one of the folders above it) for reading;
    // throws NotAHistory when there is none.
    static BackupHistory open(const QString &root);
    // Opens it, or makes `root` a new repository on `branch` (kDefaultBranch when empty). An existing
    // history keeps the branch it was made with (or, made by a clone, the one the clone checked out); a
    // `branch` that names another one is a BranchError.
    static BackupHistory open_or_create(const QString &root, const QString &branch = {});

    BackupHistory(BackupHistory &&) noexcept;
    BackupHistory &operator=(BackupHistory &&) noexcept;
    ~BackupHistory();

    const QString &branch() const { return m_branch; }
    // Brings a clone up to date with the repository it was cloned from ("origin"): fetches every branch,
    // then moves each local branch that the other side moved on, when it holds nothing the other side
    // lacks; the branch checked out takes its folders along, when they are as its last version left them.
    // Says what became of each local branch. The caller holds the fleet's folder.
    std::vector<BranchUpdate> update_from_origin(const std::function<void()> &activity) const;
    // Reads another branch from here on: its versions, its dates, its HEAD, its status. A local branch, or
    // a clone's copy of another site's (refs/remotes/*/BRANCH); throws UnknownVersion for none. For
    // reading only.
    void read_branch(const QString &branch);

    // Removes the lock files that a process killed while writing left in the repository. The caller
    // holds the fleet's folder, so no other writer can be at work.
    QStringList remove_stale_locks() const;

    // Makes sure that versions go onto the branch: HEAD is put back on it when someone left it elsewhere
    // (detached, or on a branch of their own) and the folders are the branch's last version; otherwise a
    // BranchError says how to put it back. Returns what it did, for the caller to tell.
    std::optional<QString> ensure_on_branch() const;

    const QString &root() const { return m_root; }

    // Commits what the tree holds beyond the last version before a run adds its own: what an interrupted
    // run finished, what was there when the history began, or what was changed by hand. Returns the
    // version made, if any.
    std::optional<Version> commit_leftovers() const;
    // Notes that a run is writing into the tree, until commit_run() is done with it; a tree found changed
    // while the note is there is what an interrupted run left.
    void begin_run() const;
    // Commits the tree when it differs from the last version, with the message `message` makes of the
    // terminal folders it changed; nothing otherwise.
    std::optional<Version> commit_run(const std::function<QString(const QStringList &changed)> &message) const;
    // What reading the tree left out or kept from the last version since the last call, one line each:
    // entries that are not a terminal's backup, folders in use or unreadable.
    QStringList take_notes() const;

    // How long reading a terminal's folder waits for an operation on it to finish.
    void set_folder_wait(std::chrono::milliseconds wait) { m_folder_wait = wait; }

    // The versions, newest first, along the first parents, from the branch's last version or from
    // `from` (a revision). With a folder: only those that changed it, each with the files it changed there.
    std::vector<Version> versions(const QString &folder = {}, const QString &from = {}) const;

    // Every terminal folder's versions at once, as versions(folder) gives each: one walk along the first
    // parents, each tree read once, for a window that shows one terminal after another.
    std::map<QString, std::vector<Version>> versions_by_folder() const;
    // The terminal folders a version holds, by name.
    QStringList folders_at(const QString &id) const;
    // The terminal folders a version changed (added, changed or removed), against its first parent.
    QStringList folders_changed(const QString &id) const;

    // A file kept beside the versions on a branch of its own (the fleet's status), so that the history's
    // branch gets no commit for a night that changed nothing. Each write is a commit on `branch` whose
    // tree holds that one file; it goes with the history on a push.
    void write_side_file(const QString &branch, const QString &file, const QByteArray &bytes,
                         const QString &message) const;
    // The file as the side branch last held it, locally or (in a clone) as a remote's copy: nothing when
    // there is none.
    std::optional<QByteArray> read_side_file(const QString &branch, const QString &file, qint64 max_bytes) const;

    // The revision that names the last version of `branch`: the local branch, or a remote's copy of it
    // in a clone that fetched it. Throws UnknownVersion when the history knows no such branch.
    QString branch_revision(const QString &branch) const;

    // The commit a revision names ("a1b2c3d", "HEAD~3", a tag), or, for a date or a date and time in ISO
    // 8601 ("2026-12-15", "2026-12-15 02:00", "2026-12-15T02:00+09:00"; local time unless a zone is
    // given), the branch's last version made on or before that moment; a date alone means the end of
    // that day. Dates are read from the versions themselves, so every clone gives the same answer.
    // Throws UnknownVersion.
    Version resolve(const QString &revision) const;
    // The backup files of a folder at a version (by the id resolve() gave), by name; nothing when the
    // version does not hold the folder. Only the seven backup files are read; one larger than `max_bytes`
    // is a HistoryError, found before it is inflated.
    std::optional<std::map<QString, QByteArray>> folder_at(const QString &id, const QString &folder,
                                                         qint64 max_bytes) const;

    // The URL of a remote that ROOT's git configuration names ("git remote add central URL"); nothing when
    // it names none by that name.
    std::optional<QString> configured_remote(const QString &name) const;

    // Pushes the branch to a remote (a path or any URL the library was built for), after checking that
    // the remote's copy of the branch is an earlier state of this one. `activity` is called whenever the
    // remote shows progress. Returns the line that says what the remote now holds. A refusal is a
    // PushRefused whose text holds no password of the remote's.
    i18n::Phrase push(const QString &remote, const std::function<void()> &activity = {},
                 const QStringList &side_branches = {}) const;

private:
    BackupHistory(git_repository *repository, QString root, QString branch);
    struct Staged;
    Staged stage() const;
    std::optional<Version> commit_if_changed(const std::function<QString(const QStringList &changed)> &message,
                                             bool list_changes) const;

    git_repository *m_repository = nullptr;
    QString m_root;
    QString m_branch;
    QString m_read_ref; // the reference read_branch() chose; the branch's own when empty
    // Joins the local side branch `side` (a full reference name) at `mine` with the remote's, which moved
    // on: a commit with both as parents, holding the joined status.
    void join_side(const QString &remote, const QString &side, const git_oid &mine,
                   const std::function<void()> &activity) const;
    QString tip_ref() const;
    std::chrono::milliseconds m_folder_wait{10000};
    void note_once(const QString &note) const;
    mutable QStringList m_notes; // not yet taken
    mutable QSet<QString> m_noted;
};

// Bounds what the library keeps of the objects it has read, in each repository open in this process. The
// command line keeps much (a report walks the same large trees many times); a window that stays open
// with several repositories at once, each read once, keeps little.
void limit_object_cache(std::size_t bytes);

// The moment a date or date-and-time text names, as resolve() reads it; nothing for any other text.
std::optional<QDateTime> moment_of(const QString &text);

// A remote as it may be shown: a URL's whole user part (a name, a token, a password) replaced by "***".
QString shown_remote(const QString &remote);
// A text (a library's message) with the remote's user part, and every form of its password and of a
// token given as its user name, replaced.
QString without_secrets(QString text, const QString &remote);

} // namespace history
