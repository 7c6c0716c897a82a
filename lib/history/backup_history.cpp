/*
 * Keeps the backups under a fleet's root as versions in a git repository, through libgit2. stage()
 * rebuilds the index from the terminals' folders, commit_if_changed() makes a version when the
 * tree differs from the branch's last one, and the reading methods follow that branch along the
 * first parents. A run calls commit_leftovers(), then begin_run(), and ends with commit_run(); a
 * marker file in the git folder connects them and tells the next run of an interruption. push()
 * and update_from_origin() exchange versions by fast-forward.
 */
#include "history/backup_history.h"
#include "history/fleet_status.h"

#include "fileio/file_io.h"
#include "ip/backup_store.h"
#include "ip/resource_list.h"
#include "ip/terminal_address.h"

#include <QCoreApplication>
#include <QTranslator>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUrl>

#include <git2.h>

#include <algorithm>
#include <mutex>
#include <utility>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace history {
namespace {

// What a run leaves in the repository while it writes into the tree.
constexpr const char *kRunMarker = "velmora-run";
// The first lines of the versions a run keeps before its own: one of them, or a run's own, is the first
// version of every history this tool begins.
constexpr const char *kFoundMessage = "backups as found when the history began";
constexpr const char *kInterruptedMessage = "backup interrupted: what it finished, kept by the next run";
// The setting in the repository's own configuration that names its branch.
constexpr const char *kBranchSetting = "velmora.branch";
// The setting that keeps the id of the history's first version once it is known to be a fleet's, so that
// a long history is walked back to it once.
constexpr const char *kFirstSetting = "velmora.first";
// How many changed files a leftover version's message names before it only counts the rest.
constexpr int kListedChanges = 50;
// How many entries that are not a terminal's backup one note names before it only counts the rest.
constexpr int kListedForeign = 10;
// The first line of the exclude list we keep, by which a fleet's root is known.
constexpr const char *kExcludeHeading =
    "# velmora-cli: what a backup keeps beside or in a terminal's folder for a moment";

// Makes a libgit2 free function the deleter of a unique_ptr, so that an object is freed on every
// way out of a scope, including the exceptions that check() throws between two library calls.
template <class T, void (*Free)(T *)> struct Deleter {
    void operator()(T *p) const { Free(p); }
};
template <class T, void (*Free)(T *)> using Handle = std::unique_ptr<T, Deleter<T, Free>>;
using Commit = Handle<git_commit, git_commit_free>;
using Tree = Handle<git_tree, git_tree_free>;
using TreeEntry = Handle<git_tree_entry, git_tree_entry_free>;
using Blob = Handle<git_blob, git_blob_free>;
using Index = Handle<git_index, git_index_free>;
using Object = Handle<git_object, git_object_free>;
using Signature = Handle<git_signature, git_signature_free>;
using Walk = Handle<git_revwalk, git_revwalk_free>;
using Remote = Handle<git_remote, git_remote_free>;
using Config = Handle<git_config, git_config_free>;
using Diff = Handle<git_diff, git_diff_free>;
using Reference = Handle<git_reference, git_reference_free>;
using Odb = Handle<git_odb, git_odb_free>;
using Repository = Handle<git_repository, git_repository_free>;

// libgit2 keeps its last error per thread, and a later library call may replace it. Read the text
// right after the call that failed, before anything else is asked of the library.
QString last_error()
{
    const git_error *error = git_error_last();
    return error && error->message ? QString::fromUtf8(error->message).trimmed() : QStringLiteral("unknown error");
}

// Throws a HistoryError naming what failed when libgit2 answers an error.
void check(int result, const QString &doing)
{
    if (result < 0)
        throw HistoryError(QStringLiteral("%1: %2").arg(doing, last_error()).toStdString());
}

// Sets the library up once per process, however many threads arrive together. The functions here
// that can be the first to touch libgit2 (examine_fleet_folder(), open(), open_or_create() and
// limit_object_cache()) call it before anything else.
void initialise()
{
    static std::once_flag once;
    std::call_once(once, [] {
        git_libgit2_init();
        // Objects, the index and the branch are put on disk before a version is reported made.
        git_libgit2_opts(GIT_OPT_ENABLE_FSYNC_GITDIR, 1);
        // A fleet's top folder lists thousands of terminals, and a night's version names each of them in
        // its message: both are far larger than the 4 KB the library caches by default, and a walk of the
        // versions reads each several times (as a version, and as the one before the next), each time
        // checked against its id.
        git_libgit2_opts(GIT_OPT_SET_CACHE_OBJECT_LIMIT, GIT_OBJECT_TREE, static_cast<size_t>(4 * 1024 * 1024));
        git_libgit2_opts(GIT_OPT_SET_CACHE_OBJECT_LIMIT, GIT_OBJECT_COMMIT, static_cast<size_t>(4 * 1024 * 1024));
    });
}

} // namespace

// Sets the ceiling of libgit2's object cache, which the whole process shares: it holds for every
// open repository, not for one history. The library is initialised first, since its options belong
// to a library that is set up.
void limit_object_cache(std::size_t bytes)
{
    initialise();
    git_libgit2_opts(GIT_OPT_SET_CACHE_MAX_SIZE, static_cast<ssize_t>(bytes));
}

namespace {

// Absolute and cleaned, so that the library's answer does not depend on how it would read a
// relative path, and in UTF-8, which libgit2 takes for paths on Windows too.
QByteArray path_bytes(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath()).toUtf8();
}

// The full id in hexadecimal. The one byte more than GIT_OID_HEXSZ holds the terminating zero that
// git_oid_tostr() writes; without it the last digit would be cut off.
QString oid_text(const git_oid &oid)
{
    char text[GIT_OID_HEXSZ + 1];
    git_oid_tostr(text, sizeof text, &oid);
    return QString::fromLatin1(text);
}

// The path libgit2 gives ends in a slash, which is why callers append "info", "index" or a lock's
// name to it directly.
QString git_dir(git_repository *repository)
{
    return QString::fromUtf8(git_repository_path(repository));
}

// The full name of a local branch: "main" gives "refs/heads/main". The prefix is 11 characters
// long, and the mid(11) calls elsewhere cut exactly that off again.
QString branch_ref(const QString &branch)
{
    return QStringLiteral("refs/heads/") + branch;
}

// Throws instead of answering null, so callers use the result without a test of their own. The
// handle owns the commit: what is read from it by pointer must be copied or used before it goes.
Commit lookup_commit(git_repository *repository, const git_oid &id)
{
    git_commit *commit = nullptr;
    check(git_commit_lookup(&commit, repository, &id), QStringLiteral("cannot read a version"));
    return Commit(commit);
}

// The top folder of a version: terminals' folders and, where there is one, the list. The tree is
// an object of its own and stays valid after the commit's handle is gone, which callers with a
// temporary commit rely on.
Tree tree_of(const git_commit *commit)
{
    git_tree *tree = nullptr;
    check(git_commit_tree(&tree, commit), QStringLiteral("cannot read a version's files"));
    return Tree(tree);
}

// A missing reference is an answer, not an error: nothing means that the branch has no version
// yet, and callers branch on that. Any other failure throws, so that a damaged repository is not
// taken for a new one.
std::optional<git_oid> reference_id(git_repository *repository, const QString &name)
{
    git_oid id;
    const int result = git_reference_name_to_id(&id, repository, name.toUtf8().constData());
    if (result == GIT_ENOTFOUND || result == GIT_EUNBORNBRANCH)
        return std::nullopt;
    check(result, QStringLiteral("cannot read the latest version"));
    return id;
}

// The shortest form the library finds unambiguous in this repository, or the first seven digits
// when it cannot tell. It may grow longer as objects are added, so it is for showing; Version::id
// is the one to hand back to these methods.
QString short_id_of(git_repository *repository, const git_oid &id)
{
    const Commit commit = lookup_commit(repository, id);
    git_buf buffer = GIT_BUF_INIT;
    QString text = oid_text(id).left(7);
    if (git_object_short_id(&buffer, reinterpret_cast<const git_object *>(commit.get())) == 0)
        text = QString::fromLatin1(buffer.ptr, static_cast<qsizetype>(buffer.size));
    git_buf_dispose(&buffer);
    return text;
}

// The id of a folder's tree in a version; nothing when the version does not hold it as a folder.
std::optional<git_oid> folder_id(const git_tree *tree, const QByteArray &folder)
{
    git_tree_entry *found = nullptr;
    if (git_tree_entry_bypath(&found, tree, folder.constData()) < 0)
        return std::nullopt;
    const TreeEntry entry(found);
    if (git_tree_entry_type(entry.get()) != GIT_OBJECT_TREE)
        return std::nullopt;
    return *git_tree_entry_id(entry.get());
}

// Used where a tree's id is known already, from a folder's entry or a tree builder, and no commit
// needs to be read for it.
Tree lookup_tree(git_repository *repository, const git_oid &id)
{
    git_tree *raw = nullptr;
    check(git_tree_lookup(&raw, repository, &id), QStringLiteral("cannot read a folder of a version"));
    return Tree(raw);
}

// Each file's blob id in a folder's tree, by name.
std::map<QString, git_oid> files_of(git_repository *repository, const std::optional<git_oid> &folder)
{
    std::map<QString, git_oid> files;
    if (!folder)
        return files;
    const Tree tree = lookup_tree(repository, *folder);
    for (std::size_t i = 0; i < git_tree_entrycount(tree.get()); ++i) {
        const git_tree_entry *entry = git_tree_entry_byindex(tree.get(), i);
        // Subfolders are passed over, since a backup's files lie directly in the terminal's
        // folder.
        if (git_tree_entry_type(entry) == GIT_OBJECT_BLOB)
            files.emplace(QString::fromUtf8(git_tree_entry_name(entry)), *git_tree_entry_id(entry));
    }
    return files;
}

// Compares blob ids, so no file content is read. With config at id 1 before and id 2 after, it is
// Changed; a name on one side alone is Added or Removed. An empty map stands for an absent folder:
// a new terminal shows each of its files as Added.
std::vector<FileChange> changes_between(const std::map<QString, git_oid> &before,
                                        const std::map<QString, git_oid> &after)
{
    std::vector<FileChange> changes;
    for (const auto &[name, id] : after) {
        const auto old = before.find(name);
        if (old == before.end())
            changes.push_back({name, FileChange::Kind::Added});
        else if (!git_oid_equal(&old->second, &id))
            changes.push_back({name, FileChange::Kind::Changed});
    }
    for (const auto &[name, id] : before) {
        if (!after.count(name))
            changes.push_back({name, FileChange::Kind::Removed});
    }
    // The removed files were appended after the others; sorting gives one list by name.
    std::sort(changes.begin(), changes.end(), [](const FileChange &a, const FileChange &b) { return a.file < b.file; });
    return changes;
}

// Without `with_message` the full message is left empty. versions_by_folder() asks for that,
// because it copies the Version once for each changed folder and a night's message can be long.
Version version_of(git_repository *repository, const git_commit *commit, bool with_message = true)
{
    Version version;
    version.id = oid_text(*git_commit_id(commit));
    version.short_id = short_id_of(repository, *git_commit_id(commit));
    // The library counts the offset in minutes and Qt in seconds: +09:00 is 540 here and becomes
    // 32400. The time is thus shown as it was on the clock of the machine that made the version.
    const int offset = git_commit_time_offset(commit); // minutes
    version.time = QDateTime::fromSecsSinceEpoch(git_commit_time(commit), Qt::OffsetFromUTC, offset * 60);
    const char *summary = git_commit_summary(const_cast<git_commit *>(commit));
    version.summary = summary ? QString::fromUtf8(summary) : QString();
    if (with_message)
        version.message = QString::fromUtf8(git_commit_message(commit));
    return version;
}

// The user's name and e-mail from their git configuration; without one, the program and this machine.
Signature signature(git_repository *repository)
{
    git_signature *found = nullptr;
    if (git_signature_default(&found, repository) == 0)
        return Signature(found);
    QString host = QSysInfo::machineHostName();
    if (host.isEmpty())
        host = QStringLiteral("localhost");
    check(git_signature_now(&found, "velmora-cli", QStringLiteral("velmora@%1").arg(host).toUtf8().constData()),
          QStringLiteral("cannot sign a version"));
    return Signature(found);
}

// The flush belongs to the test: bytes that write() accepted may still sit in Qt's buffer, and a
// full disk can show itself only when they are handed to the system.
void write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush())
        throw HistoryError(QStringLiteral("cannot write \"%1\": %2")
                               .arg(QDir::toNativeSeparators(path), file.errorString())
                               .toStdString());
}

// The heading stands first because is_history_root() looks for it to know a fleet's root. The
// patterns follow, one to a line as git reads an exclude file, and come from the store, so both
// sides agree on which names are transient.
QByteArray exclude_list()
{
    QByteArray text = QByteArray(kExcludeHeading) + '\n';
    for (const QString &pattern : ip::BackupStore::transient_patterns())
        text += pattern.toUtf8() + '\n';
    return text;
}

// Read from a snapshot, as git_config_get_string() requires. The string it gives belongs to the
// configuration, so it is copied into a QString before the handle frees it. A missing and an empty
// setting both count as no branch named.
std::optional<QString> configured_branch(git_repository *repository)
{
    git_config *raw = nullptr;
    if (git_repository_config_snapshot(&raw, repository) < 0)
        return std::nullopt;
    const Config config(raw);
    const char *value = nullptr;
    if (git_config_get_string(&value, config.get(), kBranchSetting) < 0 || !value || !*value)
        return std::nullopt;
    return QString::fromUtf8(value);
}

// The branch HEAD names, checked out or not yet born; nothing when HEAD is detached.
std::optional<QString> head_branch(git_repository *repository)
{
    git_reference *raw = nullptr;
    if (git_reference_lookup(&raw, repository, "HEAD") < 0)
        return std::nullopt;
    const Reference head(raw);
    if (git_reference_type(head.get()) != GIT_REFERENCE_SYMBOLIC)
        return std::nullopt;
    const QString target = QString::fromUtf8(git_reference_symbolic_target(head.get()));
    if (!target.startsWith(QStringLiteral("refs/heads/")))
        return std::nullopt;
    return target.mid(11);
}

// The leading "-" needs a test of its own: the library judges the full name, and in
// "refs/heads/-x" the dash no longer stands first. On a git command line such a branch would read
// as an option.
void check_branch_name(const QString &branch)
{
    int valid = 0;
    if (branch.isEmpty() || branch.startsWith(u'-') ||
        git_reference_name_is_valid(&valid, branch_ref(branch).toUtf8().constData()) < 0 || !valid)
        throw BranchError(QCoreApplication::translate("history", "\"%1\" cannot name a branch").arg(branch).toStdString());
}

// A branch of versions, which never lies among the side branches.
void check_versions_branch_name(const QString &branch)
{
    // The general rules come first, so a malformed name gets the general message. The test after
    // it ignores case, since where file names ignore it, two spellings of velmora-status would be
    // one folder among the references.
    check_branch_name(branch);
    // The terminals' status lives on velmora-status/BRANCH: a branch there could never have its own.
    if (branch.compare(QStringLiteral("velmora-status"), Qt::CaseInsensitive) == 0 ||
        branch.startsWith(QStringLiteral("velmora-status/"), Qt::CaseInsensitive))
        throw BranchError(QCoreApplication::translate("history", "\"%1\" cannot name a branch: velmora-status/ holds the terminals' status "
                                         "of each branch")
                              .arg(branch)
                              .toStdString());
}

// Settings every repository of ours needs whatever the user's own configuration says: its one branch,
// files stored byte for byte (no line-end conversion), unchanged files known by their size and
// modification time, and the moment-only files kept out of plain git's view too.
void configure(git_repository *repository, const QString &branch)
{
    git_config *raw = nullptr;
    check(git_repository_config(&raw, repository), QStringLiteral("cannot read the repository's settings"));
    const Config config(raw);
    // Written only when it differs, so reopening a history leaves the setting alone. An unset
    // branch is an empty optional, which compares unequal to any name, and so a new repository
    // gets its setting here.
    if (configured_branch(repository) != branch)
        check(git_config_set_string(config.get(), kBranchSetting, branch.toUtf8().constData()),
              QStringLiteral("cannot set %1").arg(QLatin1String(kBranchSetting)));
    check(git_config_set_bool(config.get(), "core.autocrlf", 0), QStringLiteral("cannot set core.autocrlf"));
    // A backup keeps an unchanged file as the same file under a second name, which changes its ctime but
    // not its content or modification time: it must not be read again to be known unchanged.
    check(git_config_set_bool(config.get(), "core.trustctime", 0), QStringLiteral("cannot set core.trustctime"));
    const QString info = git_dir(repository) + QStringLiteral("info");
    // Not every repository has an info folder, and opening the exclude file for writing would fail
    // without it.
    QDir().mkpath(info);
    QFile exclude(info + QStringLiteral("/exclude"));
    QByteArray current;
    if (exclude.open(QIODevice::ReadOnly))
        current = exclude.readAll();
    exclude.close();
    const QByteArray wanted = exclude_list();
    // The block is appended once and patterns of the user's own stay in front of it. When the
    // wanted text is not there in full, the whole block is added, heading included.
    if (!current.contains(wanted)) {
        // A last line without its line end would otherwise run together with the heading, and git
        // would read the two as one pattern.
        if (!current.isEmpty() && !current.endsWith('\n'))
            current += '\n';
        write_file(exclude.fileName(), current + wanted);
    }
}

// What the index needs to know a file unchanged without reading it: its size, modification time and
// file id, taken through links.
struct Stamp {
    // The default is no real size, and marks a stamp that nothing was read into. stored_file()
    // takes the size from the bytes themselves, so a default stamp can be handed to it.
    qint64 size = -1;
    qint64 seconds = 0;
    quint32 nanoseconds = 0;
    // Device and file number are narrowed to 32 bits, as the index stores them; stamp and entry
    // are narrowed alike, so they still compare. On Windows they stay 0, and size and modification
    // time decide.
    quint32 dev = 0;
    quint32 ino = 0;
    quint32 uid = 0;
    quint32 gid = 0;
    // Written into the index entry for git's own use, but not compared in stage(): a second link
    // to an unchanged file moves this time while the content stays.
    qint64 ctime_seconds = 0;
    quint32 ctime_nanoseconds = 0;
};

// Nothing for a missing path, for one that cannot be looked at and for what is no regular file.
// Links are followed, so a link to a regular file has that file's stamp.
std::optional<Stamp> stamp_of(const QString &path)
{
#ifdef _WIN32
    const QFileInfo info(path);
    if (!info.isFile())
        return std::nullopt;
    // Split into the index's two fields: 1234567 ms becomes 1234 seconds and 567000000
    // nanoseconds.
    const qint64 ms = info.lastModified().toMSecsSinceEpoch();
    Stamp stamp;
    stamp.size = info.size();
    stamp.seconds = ms / 1000;
    stamp.nanoseconds = static_cast<quint32>(ms % 1000) * 1000000u;
    return stamp;
#else
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    Stamp stamp;
    stamp.size = static_cast<qint64>(st.st_size);
    stamp.seconds = static_cast<qint64>(st.st_mtim.tv_sec);
    stamp.nanoseconds = static_cast<quint32>(st.st_mtim.tv_nsec);
    stamp.dev = static_cast<quint32>(st.st_dev);
    stamp.ino = static_cast<quint32>(st.st_ino);
    stamp.uid = static_cast<quint32>(st.st_uid);
    stamp.gid = static_cast<quint32>(st.st_gid);
    stamp.ctime_seconds = static_cast<qint64>(st.st_ctim.tv_sec);
    stamp.ctime_nanoseconds = static_cast<quint32>(st.st_ctim.tv_nsec);
    return stamp;
#endif
}

// The names a folder holds; nothing when it cannot be listed (no read or search permission), which an
// empty listing would otherwise pass for.
std::optional<QStringList> listing(const QString &folder)
{
#ifndef _WIN32
    const QByteArray native = QFile::encodeName(folder);
    struct stat st {};
    // Both permissions are needed: with read alone the names could be listed, but the files behind
    // them could not be looked at and would seem to be gone.
    if (::stat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || ::access(native.constData(), R_OK | X_OK) != 0)
        return std::nullopt;
#else
    if (!QDir(folder).isReadable())
        return std::nullopt;
#endif
    // QDir::System also brings in links that lead nowhere, which Qt otherwise leaves out. stage()
    // needs to see them: a backup file that is a broken link must count as unreadable, not as
    // removed.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// An index entry with its path kept alive beside it.
struct StagedFile {
    // The name's owner. entry.path is a bare pointer that goes stale when the struct is copied or
    // the index is cleared, so stage() points it at these bytes just before it adds the entry.
    QByteArray path;
    git_index_entry entry{};
};

// A file's bytes stored as a blob, with the index entry that knows it by its stamp: what git itself
// compares too, so that a plain "git status" in ROOT need not read the file again.
StagedFile stored_file(git_repository *repository, QByteArray path, const QByteArray &bytes, const Stamp &stamp)
{
    StagedFile file;
    file.path = std::move(path);
    git_index_entry &e = file.entry;
    // Puts the bytes into the object store and their id into the entry. Nothing refers to the blob
    // until a tree is written, so a run that ends here leaves no version changed.
    check(git_blob_create_from_buffer(&e.id, repository, bytes.constData(), static_cast<std::size_t>(bytes.size())),
          QStringLiteral("cannot store %1").arg(QString::fromUtf8(file.path)));
    e.mode = GIT_FILEMODE_BLOB;
    // Taken from the bytes that were stored, so that the entry describes its own blob even when
    // the file has changed size since the stamp.
    e.file_size = static_cast<quint32>(bytes.size());
    e.mtime.seconds = static_cast<qint32>(stamp.seconds);
    e.mtime.nanoseconds = stamp.nanoseconds;
    e.dev = stamp.dev;
    e.ino = stamp.ino;
    e.uid = stamp.uid;
    e.gid = stamp.gid;
    e.ctime.seconds = static_cast<qint32>(stamp.ctime_seconds);
    e.ctime.nanoseconds = stamp.ctime_nanoseconds;
    return file;
}

// The names a terminal's backup is made of. stage() stores and folder_at() returns no file outside
// this list, so a name added here enters both the versions and what is read back from them.
QStringList backup_file_names()
{
    QStringList names{QString::fromUtf8(ip::BackupStore::kConfigFile.data(),
                                        static_cast<qsizetype>(ip::BackupStore::kConfigFile.size())) +
                      QStringLiteral(".json")};
    for (const std::string_view name : ip::kUiResources)
        names << QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())) + QStringLiteral(".json");
    return names;
}

// Judged by the exclude file alone, without opening the repository, so enclosing_root() can ask it
// of each folder on the way up. At most 64 KB (65536 bytes) are read, whatever size the file has.
bool is_history_root(const QString &folder)
{
    QFile exclude(folder + QStringLiteral("/.git/info/exclude"));
    if (!exclude.open(QIODevice::ReadOnly))
        return false;
    return exclude.read(64 * 1024).contains(kExcludeHeading);
}

// The folders that differ between two versions' trees (either may be absent), by name.
QStringList folders_between(const git_tree *before, const git_tree *after)
{
    // Both trees list their entries in git's order: one walk side by side finds what differs, and only
    // those names are made into text (a fleet's tree holds thousands of folders, a night changes few).
    const auto is_folder = [](const git_tree_entry *entry) { return git_tree_entry_type(entry) == GIT_OBJECT_TREE; };
    const auto name = [](const git_tree_entry *entry) { return QString::fromUtf8(git_tree_entry_name(entry)); };
    const std::size_t old_count = before ? git_tree_entrycount(before) : 0;
    const std::size_t new_count = after ? git_tree_entrycount(after) : 0;
    QStringList changed;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < old_count || j < new_count) {
        const git_tree_entry *old_entry = i < old_count ? git_tree_entry_byindex(before, i) : nullptr;
        const git_tree_entry *new_entry = j < new_count ? git_tree_entry_byindex(after, j) : nullptr;
        // A side that has run out counts as the greater, so the rest of the other is taken. With
        // no `before` tree the order is 1 throughout, and each folder of `after` is listed as
        // added.
        const int order = !old_entry ? 1 : !new_entry ? -1 : git_tree_entry_cmp(old_entry, new_entry);
        if (order < 0) {
            if (is_folder(old_entry))
                changed << name(old_entry); // removed
            ++i;
        } else if (order > 0) {
            if (is_folder(new_entry))
                changed << name(new_entry); // added
            ++j;
        } else {
            // A tree's id is made from all that lies in it, so equal ids dismiss a folder without
            // reading it. An entry that is no folder, such as the list, is passed over even when
            // it differs.
            if (is_folder(new_entry) && !git_oid_equal(git_tree_entry_id(old_entry), git_tree_entry_id(new_entry)))
                changed << name(new_entry);
            ++i;
            ++j;
        }
    }
    // git orders a folder as though its name ended in "/", which is not plain text order; the
    // result is put into the latter.
    changed.sort();
    return changed;
}

} // namespace

// Summaries are stored in English and put into the reader's language when shown. A fixed sentence
// is looked up whole; a composed one is taken apart by a pattern and rebuilt from translated
// pieces. Text that fits no pattern, such as a commit made by hand, comes back as it is. A changed
// wording in the writers needs its pattern changed here too.
QString said_summary(const QString &summary, const QTranslator *translator)
{
    // The given translator is asked first, then the application's. The latter answers with the
    // English source when it has no translation, so the text is not lost.
    const auto words = [translator](const char *source) {
        if (translator) {
            const QString text = translator->translate("history", source);
            if (!text.isEmpty())
                return text;
        }
        return QCoreApplication::translate("history", source);
    };
    // The sentence stands twice because Qt's extraction tool collects literals inside the macro,
    // not the value of a variable.
    if (summary == QStringLiteral("changed outside velmora-cli"))
        return words(QT_TRANSLATE_NOOP("history", "changed outside velmora-cli"));
    if (summary == QStringLiteral("backups as found when the history began"))
        return words(QT_TRANSLATE_NOOP("history", "backups as found when the history began"));
    // The fleet's own list changed by the window: "list: added 192.168.10.21 (entrance)".
    static const QRegularExpression list_change(QStringLiteral(R"(^list: (added|removed|changed) (.*)$)"));
    if (const QRegularExpressionMatch change = list_change.match(summary); change.hasMatch()) {
        static const QRegularExpression counted(QStringLiteral(R"(^(\d+) terminals?( \(imported\))?$)"));
        static const QRegularExpression named(QStringLiteral(R"(^(\S+) \((.*)\)$)"));
        QString what = change.captured(2);
        if (const QRegularExpressionMatch count = counted.match(what); count.hasMatch()) {
            // "3 terminals (imported)" gives the count 3 and this mark, and takes the imported
            // sentence. A single imported terminal has a sentence without a place for a number, so
            // .arg() is applied to the other forms only.
            const bool imported = !count.captured(2).isEmpty();
            what = count.captured(1) == QStringLiteral("1") && imported
                       ? words(QT_TRANSLATE_NOOP("history", "1 terminal (imported)"))
                       : words(imported ? QT_TRANSLATE_NOOP("history", "%1 terminals (imported)")
                                        : QT_TRANSLATE_NOOP("history", "%1 terminals"))
                             .arg(count.captured(1));
        } else if (const QRegularExpressionMatch terminal = named.match(what); terminal.hasMatch()) {
            // Address and name go in with one arg() call: a name that itself holds "%2" is then
            // left as it is instead of being filled in.
            what = words(QT_TRANSLATE_NOOP("history", "%1 (%2)")).arg(terminal.captured(1), terminal.captured(2));
        }
        const QString verb = change.captured(1);
        return words(verb == QStringLiteral("added")     ? QT_TRANSLATE_NOOP("history", "list: added %1")
                     : verb == QStringLiteral("removed") ? QT_TRANSLATE_NOOP("history", "list: removed %1")
                                                         : QT_TRANSLATE_NOOP("history", "list: changed %1"))
            .arg(what);
    }
    // "backup: 12 ok, 1 failed, 2 skipped; changed A; failed B" gives 12, 1 and 2 in groups 1 to
    // 3, A in 4, nothing in 5 and B in 6. The lists in 4 and 5 match as little as they can, so
    // each ends where the next part begins.
    static const QRegularExpression backup(QStringLiteral(
        R"(^backup: (\d+) ok, (\d+) failed(?:, (\d+) skipped)?(?:; changed (.*?))?(?:; restored (.*?))?(?:; failed (.*))?$)"));
    const QRegularExpressionMatch match = backup.match(summary);
    if (!match.hasMatch())
        return summary;
    static const QRegularExpression more(QStringLiteral(R"( and (\d+) more$)"));
    // A long list ends in a count: "A, B and 3 more" is parted into "A, B" and 3, and only the
    // words around them are translated. A list without such an end is returned untouched.
    const auto names = [&words](QString list) {
        const QRegularExpressionMatch more_match = more.match(list);
        if (more_match.hasMatch())
            list = words(QT_TRANSLATE_NOOP("history", "%1 and %2 more")).arg(list.left(more_match.capturedStart()), more_match.captured(1));
        return list;
    };
    QString text = words(QT_TRANSLATE_NOOP("history", "backup: %1 ok, %2 failed")).arg(match.captured(1), match.captured(2));
    if (!match.captured(3).isEmpty())
        text += words(QT_TRANSLATE_NOOP("history", ", %1 skipped")).arg(match.captured(3));
    if (!match.captured(4).isEmpty())
        text += words(QT_TRANSLATE_NOOP("history", "; changed %1")).arg(names(match.captured(4)));
    if (!match.captured(5).isEmpty()) {
        // An item reads "TERMINAL from VERSION (DATE)". One that has another form is kept as it
        // was written.
        static const QRegularExpression from(QStringLiteral(R"((\S+) from (\S+) \(([\d-]+)\))"));
        QStringList restored;
        for (const QString &item : names(match.captured(5)).split(QStringLiteral(", "))) {
            const QRegularExpressionMatch one = from.match(item);
            restored << (one.hasMatch() ? words(QT_TRANSLATE_NOOP("history", "%1 from %2 (%3)"))
                                              .arg(one.captured(1), one.captured(2), one.captured(3))
                                        : item);
        }
        text += words(QT_TRANSLATE_NOOP("history", "; restored %1")).arg(restored.join(QStringLiteral(", ")));
    }
    if (!match.captured(6).isEmpty())
        text += words(QT_TRANSLATE_NOOP("history", "; failed %1")).arg(names(match.captured(6)));
    return text;
}

// commit_if_changed() writes these words into a version's message, so they are left untranslated:
// what is stored does not depend on the language of the user who ran the backup.
QString word_for(FileChange::Kind kind)
{
    switch (kind) {
    case FileChange::Kind::Added: return QStringLiteral("added");
    case FileChange::Kind::Changed: return QStringLiteral("changed");
    case FileChange::Kind::Removed: return QStringLiteral("removed");
    }
    return {};
}

// The path itself is not tested, only the folders above it, so a fleet's root does not enclose
// itself. An existing path is resolved through its links first, so a link that leads into a fleet
// is found there. A path that does not exist yet is only cleaned.
std::optional<QString> enclosing_root(const QString &path)
{
    QFileInfo info(QDir::current().absoluteFilePath(path));
    QString folder = info.exists() ? info.canonicalFilePath() : QDir::cleanPath(info.absoluteFilePath());
    while (true) {
        const QString parent = QFileInfo(folder).path();
        // The top folder is its own parent: there is nothing above it, and without this test the
        // walk would not end.
        if (parent == folder)
            return std::nullopt;
        folder = parent;
        if (is_history_root(folder))
            return folder;
    }
}

namespace {

// Whether a version's first line is one that this tool writes for the first version of a history.
bool is_first_night(const QString &summary)
{
    // Not anchored at the end, since a night's summary goes on after the counts: "backup: 12 ok, 0
    // failed; changed A" is a first night's too.
    static const QRegularExpression night(QStringLiteral("^backup: \\d+ ok, \\d+ failed\\b"));
    return summary == QLatin1String(kFoundMessage) || summary == QLatin1String(kInterruptedMessage) ||
           night.match(summary).hasMatch();
}

// Whether a path in a fleet's tree is one that a version of it holds: the list, or a terminal's file.
bool is_fleet_path(const QString &path)
{
    // "A/x.json" is judged by "A", the part before the first slash; what follows is not looked at.
    // A path without a slash has to be the list's own name.
    const qsizetype slash = path.indexOf(u'/');
    return slash < 0 ? path == QLatin1String(kTargetsFile) : is_terminal_folder(path.left(slash));
}

// Whether a version is one that begins a history of this tool's: no version before it, a first night's
// message, and nothing but terminals' folders and the list.
bool is_first_version(git_commit *commit)
{
    // The tests go from cheap to dear: parents and message come with the commit, and the tree is
    // read only when both fit. A message alone would not do, since anyone can write one.
    if (git_commit_parentcount(commit) > 0)
        return false;
    const char *summary = git_commit_summary(commit);
    if (!summary || !is_first_night(QString::fromUtf8(summary)))
        return false;
    const Tree tree = tree_of(commit);
    for (std::size_t i = 0; i < git_tree_entrycount(tree.get()); ++i) {
        const git_tree_entry *entry = git_tree_entry_byindex(tree.get(), i);
        const QString name = QString::fromUtf8(git_tree_entry_name(entry));
        // A folder must be named as a terminal's, and anything else must be the list. One entry
        // that fits neither makes the repository somebody else's.
        if (git_tree_entry_type(entry) == GIT_OBJECT_TREE ? !is_terminal_folder(name)
                                                          : name != QLatin1String(kTargetsFile))
            return false;
    }
    return true;
}

// Whether the repository's configuration names the history's first version.
bool configured_first(git_repository *repository)
{
    // Tells that a value is there, not that it is a good one: open_or_create() uses it to decide
    // whether to walk, while began_as_a_fleet() looks at the version the value names.
    git_config *raw = nullptr;
    if (git_repository_config_snapshot(&raw, repository) < 0)
        return false;
    const Config config(raw);
    const char *value = nullptr;
    return git_config_get_string(&value, config.get(), kFirstSetting) == 0 && value && *value;
}

// The first version of the history that leads to `tip`, along the first parents.
Commit first_version_of(git_repository *repository, const git_oid &tip)
{
    // Reads one commit for each version, so the cost grows with the history; the kept setting is
    // there to spare it. The parent is looked up before the assignment frees its child, whose
    // memory holds the parent's id.
    Commit commit = lookup_commit(repository, tip);
    while (git_commit_parentcount(commit.get()) > 0)
        commit = lookup_commit(repository, *git_commit_parent_id(commit.get(), 0));
    return commit;
}

// Keeps the id of a history's first version, known to be one of this tool's, in the repository's own
// configuration, where a reader finds it without walking a long history back to it. Only a run, which
// writes into the repository anyway, keeps it; without it a reader walks.
void remember_first_version(git_repository *repository, const git_oid &id)
{
    // A failure is not reported, here or at the write below: the setting saves time, and no answer
    // depends on it.
    git_config *raw = nullptr;
    if (git_repository_config(&raw, repository) < 0)
        return;
    const Config config(raw);
    git_config_set_string(config.get(), kFirstSetting, oid_text(id).toLatin1().constData());
}

// Whether the versions that lead to `tip` began as this tool begins a history: the first of them along
// the first parents is a first version of its.
bool began_as_a_fleet(git_repository *repository, const git_oid &tip)
{
    // The kept id is not taken at its word: the version it names has to exist and to pass
    // is_first_version() itself. With no setting, a malformed id or a missing commit, the code
    // falls through to the walk below.
    git_config *raw = nullptr;
    if (git_repository_config_snapshot(&raw, repository) == 0) {
        const Config config(raw);
        const char *known = nullptr;
        git_oid first;
        git_commit *found = nullptr;
        if (git_config_get_string(&known, config.get(), kFirstSetting) == 0 && git_oid_fromstr(&first, known) == 0 &&
            git_commit_lookup(&found, repository, &first) == 0) {
            const Commit commit(found);
            if (is_first_version(commit.get()))
                return true;
        }
    }
    return is_first_version(first_version_of(repository, tip).get());
}

// Whether a repository is a fleet's history that this tool began: by its first version, or, before it has
// one, by the branch this tool named in it and an index that holds nothing of anyone else's.
bool is_fleets_history(git_repository *repository)
{
    // The last version is sought in three places in turn: on the configured branch, on the branch
    // that HEAD names, and at HEAD itself when it is detached. So a clone, which does not carry
    // the setting over, is still recognised.
    const std::optional<QString> branch = configured_branch(repository);
    std::optional<git_oid> tip;
    if (branch)
        tip = reference_id(repository, branch_ref(*branch));
    if (!tip) {
        if (const std::optional<QString> head = head_branch(repository))
            tip = reference_id(repository, branch_ref(*head));
        else
            tip = reference_id(repository, QStringLiteral("HEAD"));
    }
    if (tip)
        return began_as_a_fleet(repository, *tip);
    // No version and no branch setting: what a plain "git init" leaves behind, and not a history
    // begun here.
    if (!branch)
        return false;
    git_index *raw = nullptr;
    check(git_repository_index(&raw, repository), QStringLiteral("cannot read the index"));
    const Index index(raw);
    // stage() writes the index before a version is made, so a first run that stopped in between
    // leaves entries without a version. They speak for a fleet as long as each path is one a fleet
    // holds.
    for (std::size_t i = 0; i < git_index_entrycount(index.get()); ++i) {
        if (!is_fleet_path(QString::fromUtf8(git_index_get_byindex(index.get(), i)->path)))
            return false;
    }
    return true;
}

// The user a file belongs to (their name, or their number), when it is not this one.
std::optional<QString> others(const QString &path)
{
#ifdef _WIN32
    Q_UNUSED(path);
    return std::nullopt; // the library tells Windows' owners itself (GIT_EOWNER)
#else
    // Compared with the effective user, the one that access is judged by. A missing path gives
    // nothing, and an owner without a name in the system, as on a shared disk, is told by number.
    const QFileInfo info(path);
    if (!info.exists() || info.ownerId() == ::geteuid())
        return std::nullopt;
    return info.owner().isEmpty() ? QString::number(info.ownerId()) : info.owner();
#endif
}

// The working tree of the repository whose folder (.git or another) holds `git_folder`.
QString holder_of(const QString &git_folder)
{
    // Opened first, because the repository itself knows where its working tree is, and that can be
    // far from its git folder. Only when it cannot say so does the name decide.
    git_repository *raw = nullptr;
    if (git_repository_open_ext(&raw, git_folder.toUtf8().constData(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) == 0) {
        const Repository repository(raw);
        if (const char *workdir = git_repository_workdir(repository.get()))
            return QDir::cleanPath(QString::fromUtf8(workdir));
    }
    // Cleaning drops the slash at the end, so that fileName() sees ".git". "/srv/a/.git" then
    // gives "/srv/a"; a git folder of another name, such as a bare repository's, stands for
    // itself.
    const QString clean = QDir::cleanPath(git_folder);
    return QFileInfo(clean).fileName().compare(QStringLiteral(".git"), Qt::CaseInsensitive) == 0
               ? QFileInfo(clean).path()
               : clean;
}

} // namespace

// Goes through the possible obstacles in order, and the first that applies gives the answer: no
// folder, inside a .git folder, a repository right here, inside another repository, and last the
// folder's own content. Kind::New means that none was found, for a folder that does not exist yet
// as well. A refusal carries its reason as a Phrase.
FleetFolder examine_fleet_folder(const QString &folder)
{
    initialise();
    using i18n::Phrase;
    using Kind = FleetFolder::Kind;
    const QString shown = QDir::toNativeSeparators(folder);
    const auto refused = [](Phrase why) { return FleetFolder{Kind::Refused, std::move(why)}; };
    const Phrase unreadable("history", QT_TRANSLATE_NOOP("history", "\"%1\" cannot be read by this user"), {shown});
    const QFileInfo info(QDir::current().absoluteFilePath(folder));
    if (info.exists() && !info.isDir())
        return refused(Phrase("history", QT_TRANSLATE_NOOP("history", "\"%1\" is not a folder"), {shown}));
    const QString path = info.exists() ? info.canonicalFilePath() : QDir::cleanPath(info.absoluteFilePath());
    // Refuses the folder because of a repository around it, and examines that one in turn to
    // choose between two messages. The comparison with `path` ends the recursion: a folder that
    // holds itself is not examined a second time.
    const auto inside = [&](const QString &holder) {
        const QString held_by = QDir::toNativeSeparators(holder);
        if (holder.compare(path, fileio::path_case()) != 0 && examine_fleet_folder(holder).kind == Kind::Fleet)
            return refused(
                Phrase("history",
                       QT_TRANSLATE_NOOP("history", "\"%1\" lies inside the fleet \"%2\": the fleet is \"%2\" "
                                                    "itself, and a new one needs a folder outside it"),
                       {shown, held_by}));
        return refused(
            Phrase("history",
                   QT_TRANSLATE_NOOP("history", "\"%1\" lies inside the git repository \"%2\": a fleet needs "
                                                "a folder of its own, outside any repository"),
                   {shown, held_by}));
    };

    // A .git folder, or any folder in one, is the repository's own and never a fleet's.
    const QStringList parts = path.split(u'/');
    // "/srv/a/.git/refs" splits into "", "srv", "a", ".git" and "refs": the match is at 3, and the
    // three parts before it join to "/srv/a". For "/.git" the match is at 1 and the join would be
    // empty, hence the "/" given for it.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        if (parts[i].compare(QStringLiteral(".git"), Qt::CaseInsensitive) == 0)
            return inside(i == 1 && parts[0].isEmpty() ? QStringLiteral("/") : parts.mid(0, i).join(u'/'));
    }

    git_repository *raw = nullptr;
    // NO_SEARCH looks at this folder alone; a repository further up is asked for later, with
    // another message. A folder that does not exist is put down as not found without asking.
    const int opened =
        info.exists() ? git_repository_open_ext(&raw, path.toUtf8().constData(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr)
                      : GIT_ENOTFOUND;
    const QString git_folder = path + QStringLiteral("/.git");
    if (opened == GIT_EOWNER || (opened < 0 && QFileInfo::exists(git_folder))) {
        // The library opens no repository of another user's, and says so only as a missing one: people
        // are told whose it is, not that there is none.
        const QString why = last_error();
        // The git folder's owner is asked when there is one, as it may differ from the owner of
        // the folder around it. With GIT_EOWNER this message is given even when others() names
        // nobody, and the owner is then taken from the file's information.
        if (const std::optional<QString> owner = others(QFileInfo::exists(git_folder) ? git_folder : path);
            owner || opened == GIT_EOWNER)
            return refused(Phrase("history",
                                  QT_TRANSLATE_NOOP("history", "\"%1\" cannot be read by this user: it belongs to %2"),
                                  {shown, owner.value_or(QFileInfo(git_folder).owner())}));
        return refused(Phrase("history", QT_TRANSLATE_NOOP("history", "\"%1\" cannot be read: %2"), {shown, why}));
    }
    if (opened == 0) {
        const Repository repository(raw);
        if (git_repository_is_bare(repository.get()))
            return refused(Phrase("history",
                                  QT_TRANSLATE_NOOP("history", "\"%1\" is a bare repository, not a fleet's backups"),
                                  {shown}));
        // Made canonical as `path` was, so that a link on the way does not make two spellings of
        // one folder look like two folders.
        const QString workdir =
            QFileInfo(QString::fromUtf8(git_repository_workdir(repository.get()))).canonicalFilePath();
        if (workdir.compare(path, fileio::path_case()) != 0)
            return inside(workdir); // the git folder of a working tree elsewhere
        // A history that cannot be read makes is_fleets_history() throw. It is turned into a
        // refusal here, because callers look for the verdict in the returned value.
        try {
            if (is_fleets_history(repository.get()))
                return {Kind::Fleet, {}};
        } catch (const HistoryError &error) {
            return refused(Phrase("history", QT_TRANSLATE_NOOP("history", "\"%1\" cannot be read: %2"),
                                  {shown, QString::fromUtf8(error.what())}));
        }
        return refused(Phrase("history",
                              QT_TRANSLATE_NOOP("history", "\"%1\" is a git repository that velmora did not make: a "
                                                           "fleet's folder is an empty one, or one that velmora made"),
                              {shown}));
    }
    // Any other failure does not mean that no repository is here. Going on would offer an
    // unreadable one as a place for a new fleet.
    if (opened != GIT_ENOTFOUND)
        return refused(
            Phrase("history", QT_TRANSLATE_NOOP("history", "\"%1\" cannot be read: %2"), {shown, last_error()}));

    // No repository here: none may hold the folder either, and it may hold nothing but a fleet's own.
    QString start = path;
    // The search for a repository needs a folder that exists: for "/srv/new/fleet" with nothing
    // below "/srv" it begins at "/srv". At the top folder the loop ends, as that is its own
    // parent.
    while (!QFileInfo::exists(start) && QFileInfo(start).path() != start)
        start = QFileInfo(start).path();
    git_buf found = GIT_BUF_INIT;
    // The 1 lets the search go on across a mount point, so a repository on the file system above
    // is found too.
    if (git_repository_discover(&found, start.toUtf8().constData(), 1, nullptr) == 0) {
        const QString git_folder = QString::fromUtf8(found.ptr, static_cast<qsizetype>(found.size));
        git_buf_dispose(&found);
        return inside(holder_of(git_folder));
    }
    git_buf_dispose(&found);
    const Phrase no_history("history",
                            QT_TRANSLATE_NOOP("history", "\"%1\" holds no backup history (it is not a git repository)"),
                            {shown});
    if (!info.exists())
        return {Kind::New, no_history};
    const std::optional<QStringList> names = listing(path);
    if (!names)
        return refused(unreadable);
    QStringList foreign;
    for (const QString &name : *names) {
        const QFileInfo entry(path + u'/' + name);
        if (name.compare(QStringLiteral(".git"), Qt::CaseInsensitive) == 0)
            return refused(unreadable); // a repository that the library could not open
        // What a fleet's folder may hold without a history: moment-only files, the list as a real
        // file, and terminals' folders. Backups made before the history begins are therefore no
        // obstacle, and commit_leftovers() keeps them as its first version.
        if (ip::BackupStore::is_transient(name) || (name == QLatin1String(kTargetsFile) && entry.isFile()) ||
            (entry.isDir() && is_terminal_folder(name)))
            continue;
        foreign << QStringLiteral("\"%1\"").arg(name + (entry.isDir() ? QStringLiteral("/") : QString()));
    }
    if (!foreign.isEmpty()) {
        constexpr int kNamed = 3;
        const Phrase named(QStringList(foreign.mid(0, kNamed)).join(QStringLiteral(", ")));
        // Five foreign entries name three of them and end in "and 2 more", so that a folder full
        // of other files does not fill the message.
        const Phrase listed = foreign.size() > kNamed
                                  ? Phrase("history", QT_TRANSLATE_NOOP("history", "%1 and %2 more"),
                                           {named, QString::number(foreign.size() - kNamed)})
                                  : named;
        return refused(Phrase("history",
                              QT_TRANSLATE_NOOP("history", "\"%1\" holds no backup history, and cannot become a fleet: "
                                                           "it holds %2, which no fleet holds (a new fleet needs an "
                                                           "empty folder)"),
                              {shown, listed}));
    }
    return {Kind::New, no_history};
}

// What stage() hands to the step that makes a version: the id of the tree written from the index,
// the branch's last version (nothing before the first), and whether the two differ.
struct BackupHistory::Staged {
    git_oid tree;
    std::optional<git_oid> tip;
    bool changed;
};

// Takes over the repository, which the destructor frees. A caller must have released it from its
// own handle, or it would be freed twice.
BackupHistory::BackupHistory(git_repository *repository, QString root, QString branch)
    : m_repository(repository), m_root(std::move(root)), m_branch(std::move(branch))
{
}

// The source is left with a null repository, so its destructor frees nothing:
// git_repository_free() accepts null. It must not be used for anything else afterwards.
BackupHistory::BackupHistory(BackupHistory &&other) noexcept
    : m_repository(std::exchange(other.m_repository, nullptr)), m_root(std::move(other.m_root)),
      m_branch(std::move(other.m_branch)), m_read_ref(std::move(other.m_read_ref)), m_folder_wait(other.m_folder_wait),
      m_notes(std::move(other.m_notes)),
      m_noted(std::move(other.m_noted))
{
}

// Swapping passes this object's old repository to `other`, which frees it when it ends. Assigning
// an object to itself changes nothing.
BackupHistory &BackupHistory::operator=(BackupHistory &&other) noexcept
{
    std::swap(m_repository, other.m_repository);
    std::swap(m_root, other.m_root);
    std::swap(m_branch, other.m_branch);
    std::swap(m_read_ref, other.m_read_ref);
    std::swap(m_folder_wait, other.m_folder_wait);
    std::swap(m_notes, other.m_notes);
    std::swap(m_noted, other.m_noted);
    return *this;
}

BackupHistory::~BackupHistory()
{
    git_repository_free(m_repository);
}

// For reading a history that exists: no repository is made and no setting written. Whether it is a
// fleet's is not asked here; examine_fleet_folder() answers that.
BackupHistory BackupHistory::open(const QString &root)
{
    initialise();
    git_repository *raw = nullptr;
    const QByteArray path = path_bytes(root);
    const QString shown = QDir::toNativeSeparators(root);
    // NO_SEARCH again: a folder that merely lies in some repository must not be taken for that
    // repository's root.
    if (git_repository_open_ext(&raw, path.constData(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0)
        throw NotAHistory(QCoreApplication::translate("history", "\"%1\" holds no backup history (it is not a git repository)")
                              .arg(shown)
                              .toStdString());
    Repository repository(raw);
    if (git_repository_is_bare(repository.get()))
        throw NotAHistory(QCoreApplication::translate("history", "\"%1\" is a bare repository, not a fleet's backups").arg(shown).toStdString());
    // The setting goes before HEAD, because someone may have checked out another branch to look at
    // it. With HEAD detached and no setting, the default name is used.
    const QString branch =
        configured_branch(repository.get()).value_or(head_branch(repository.get()).value_or(QString::fromLatin1(kDefaultBranch)));
    return BackupHistory(repository.release(), root, branch);
}

// For a run, which writes: opens the repository at ROOT or makes one, then brings its settings up
// to date. An empty `branch` means the one the history has, or the default for a new one; a name
// that differs from the existing history's is refused, since a folder keeps its versions on one
// branch.
BackupHistory BackupHistory::open_or_create(const QString &root, const QString &branch)
{
    initialise();
    if (!branch.isEmpty())
        check_versions_branch_name(branch);
    git_repository *raw = nullptr;
    const QByteArray path = path_bytes(root);
    const QString shown = QDir::toNativeSeparators(root);
    QString kept = branch.isEmpty() ? QString::fromLatin1(kDefaultBranch) : branch;
    if (git_repository_open_ext(&raw, path.constData(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) == 0) {
        Repository repository(raw);
        if (git_repository_is_bare(repository.get()))
            throw NotAHistory(
                QCoreApplication::translate("history", "\"%1\" is a bare repository, not a fleet's backups").arg(shown).toStdString());
        // Named when the history began; a clone's is the branch it checked out.
        const std::optional<QString> stored = configured_branch(repository.get());
        const std::optional<QString> found = stored ? stored : head_branch(repository.get());
        if (!found)
            throw BranchError(QCoreApplication::translate("history", "\"%1\" names no branch for its versions and HEAD is detached; check out "
                                             "the branch its versions belong on (git -C \"%1\" checkout main)")
                                  .arg(shown)
                                  .toStdString());
        if (!branch.isEmpty() && branch != *found)
            throw BranchError(QCoreApplication::translate("history", "the versions in \"%1\" are on branch \"%2\", and a fleet's folder keeps "
                                             "one branch; give --branch %2, or none (--branch %3 is for a new folder)")
                                  .arg(shown, *found, branch)
                                  .toStdString());
        kept = *found;
        raw = repository.release();
    } else {
        // Any failure to open leads here, also that of a repository which is there but cannot be
        // read. NO_REINIT makes the init fail in that case instead of setting the existing one up
        // again.
        git_repository_init_options options = GIT_REPOSITORY_INIT_OPTIONS_INIT;
        // ROOT itself may be made, never a missing folder above it (a typo would start a second history).
        options.flags = GIT_REPOSITORY_INIT_MKDIR | GIT_REPOSITORY_INIT_NO_REINIT;
        // `options` keeps only the pointer, so these bytes have to live until the init call is
        // over.
        const QByteArray head = kept.toUtf8();
        options.initial_head = head.constData();
        check(git_repository_init_ext(&raw, path.constData(), &options),
              QStringLiteral("cannot make \"%1\" a repository").arg(shown));
    }
    // Built before configure(), which may throw: from here on the repository has an owner that
    // frees it.
    BackupHistory history(raw, root, kept);
    configure(raw, kept);
    // A clone does not bring its origin's settings along, so the first version is found by one
    // walk here and kept. If it is not one that begins a history of this tool's, nothing is kept.
    if (const std::optional<git_oid> tip = reference_id(raw, branch_ref(kept)); tip && !configured_first(raw)) {
        const Commit first = first_version_of(raw, *tip);
        if (is_first_version(first.get()))
            remember_first_version(raw, *git_commit_id(first.get()));
    }
    return history;
}

// git takes a lock by creating NAME.lock and gives up when that exists, so one left by a killed
// process blocks later writes. Nothing here tells an abandoned lock from one in use: the caller
// must know that no other process works in the repository. What was removed is returned, to be
// told to the user.
QStringList BackupHistory::remove_stale_locks() const
{
    QStringList removed;
    const QString dir = git_dir(m_repository);
    const auto remove = [&](const QString &path) {
        if (QFile::remove(path))
            removed << QDir::toNativeSeparators(path);
    };
    for (const char *name : {"index.lock", "HEAD.lock", "config.lock", "packed-refs.lock"})
        remove(dir + QLatin1String(name));
    // A branch's lock lies beside its reference, and a name with a slash makes folders there,
    // hence the search through subfolders.
    QDirIterator refs(dir + QStringLiteral("refs"), {QStringLiteral("*.lock")}, QDir::Files | QDir::Hidden,
                      QDirIterator::Subdirectories);
    while (refs.hasNext())
        remove(refs.next());
    return removed;
}

// Puts the terminals' folders as they are into the index, and nothing else: each folder named by a
// normalised address (through a link, too), and in it the seven backup files. A file is read only when
// its size, time or file id changed since the index last saw it. A folder in use by another operation
// or unreadable keeps its files from the index, which holds the last version's.
BackupHistory::Staged BackupHistory::stage() const
{
    git_index *raw = nullptr;
    check(git_repository_index(&raw, m_repository), QStringLiteral("cannot read the index"));
    const Index index(raw);
    // The 1 forces a read from disk, so that what the library still holds in memory from an
    // earlier call does not stand in for what another program wrote since.
    check(git_index_read(index.get(), 1), QStringLiteral("cannot read the index"));

    // Copies of the entries, as clearing the index below frees the library's own. The map is
    // sorted by path, so a folder's files lie together in it.
    std::map<QByteArray, StagedFile> known;
    for (std::size_t i = 0; i < git_index_entrycount(index.get()); ++i) {
        const git_index_entry *entry = git_index_get_byindex(index.get(), i);
        StagedFile file{QByteArray(entry->path), *entry};
        known.emplace(file.path, std::move(file));
    }
    // A file changed within the second the index was written may carry the same time: read it again.
    const qint64 index_seconds = QFileInfo(git_dir(m_repository) + QStringLiteral("index")).exists()
                                     ? QFileInfo(git_dir(m_repository) + QStringLiteral("index")).lastModified().toSecsSinceEpoch()
                                     : 0;

    // The next index is gathered here whole, and the old one is cleared after the last folder was
    // looked at. An exception on the way leaves the index as it was.
    std::vector<StagedFile> staged;
    QStringList foreign;
    const QStringList own = backup_file_names();
    const QDir root(m_root);
    // Takes over a folder's files as the index has them. The "/" belongs to the prefix: without
    // it, "HOST1" would also take in the files of "HOST10".
    const auto keep_known = [&](const QString &folder) {
        const QByteArray prefix = folder.toUtf8() + '/';
        for (auto it = known.lower_bound(prefix); it != known.end() && it->first.startsWith(prefix); ++it)
            staged.push_back(it->second);
    };

    for (const QFileInfo &entry : root.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                         QDir::NoDotAndDotDot,
                                                     QDir::Name)) {
        const QString name = entry.fileName();
        if (name == QStringLiteral(".git") || ip::BackupStore::is_transient(name))
            continue;
        // A list that is a link or a folder is not taken for the fleet's own list.
        if (name == QLatin1String(kTargetsFile) && entry.isFile() && !entry.isSymLink()) {
            try {
                const QByteArray bytes = fileio::read_whole(entry.filePath(), kMaxTargetsFileBytes);
                staged.push_back(stored_file(m_repository, name.toUtf8(), bytes, stamp_of(entry.filePath()).value_or(Stamp{})));
            } catch (const fileio::FileError &error) {
                // Kept as the last version holds it, as a terminal's folder that cannot be read.
                note_once(QCoreApplication::translate("history", "\"%1\" kept as in the last version: %2")
                              .arg(QDir::toNativeSeparators(entry.filePath()), QString::fromUtf8(error.what())));
                if (const auto old = known.find(name.toUtf8()); old != known.end())
                    staged.push_back(old->second);
            }
            continue;
        }
        if (!is_terminal_folder(name) || !entry.isDir()) {
            foreign << name + (entry.isDir() ? QStringLiteral("/") : QString());
            continue;
        }
        // A folder whose files are all as the index knows them needs no reading, and so no lock: ROOT's
        // own lock keeps every writer out, and a lock costs a write and a sync of its own.
        const auto is_known = [&](const QString &file) {
            const QByteArray path = (name + u'/' + file).toUtf8();
            const auto old = known.find(path);
            const std::optional<Stamp> stamp = stamp_of(entry.filePath() + u'/' + file);
            // A backup file that neither the folder nor the index has counts as known. A terminal
            // that has fewer files than the full set would otherwise be locked and read on each
            // run.
            if (!stamp)
                return old == known.end() && !QFileInfo(entry.filePath() + u'/' + file).exists();
            // All of it must agree, and the file must be older than the index: one changed in
            // second 100 is taken as known with an index written in second 101, but is read again
            // when the index was written in second 100.
            return old != known.end() && old->second.entry.file_size == static_cast<quint32>(stamp->size) &&
                   old->second.entry.mtime.seconds == stamp->seconds &&
                   old->second.entry.mtime.nanoseconds == stamp->nanoseconds && old->second.entry.ino == stamp->ino &&
                   old->second.entry.dev == stamp->dev && stamp->seconds < index_seconds;
        };
        const bool read_needed = !std::all_of(own.begin(), own.end(), is_known);
        // Kept apart from `staged` until the folder is done. When something below throws, these
        // are dropped and the last version's files are taken instead, so one terminal's old and
        // new files are not mixed.
        std::vector<StagedFile> files;
        try {
            const ip::BackupStore store(entry.filePath());
            std::optional<ip::StoreLock> lock;
            if (read_needed)
                lock.emplace(store, ip::StoreLock::Purpose::Read, m_folder_wait);
            // Listed under the lock, where one was needed, so that the names and the files belong
            // to the same state of the folder.
            const std::optional<QStringList> names = listing(entry.filePath());
            if (!names)
                throw HistoryError("the folder cannot be listed");
            for (const QString &inner : *names) {
                if (!own.contains(inner) && !ip::BackupStore::is_transient(inner))
                    foreign << name + u'/' + inner;
            }
            for (const QString &file : own) {
                const QString path = entry.filePath() + u'/' + file;
                // A file that is gone is left out, and the version shows it as removed. An
                // unreadable folder does not get this far, since listing() then gives nothing.
                if (!names->contains(file))
                    continue;
                // Taken before the content is read: a write that comes in between leaves the file
                // with a later time than the index records, and the next run can see it.
                const std::optional<Stamp> stamp = stamp_of(path);
                // Three cases without a stamp: a real folder under a backup's name and anything
                // else that exists are named as foreign, while a name that leads nowhere throws,
                // so that the terminal keeps its last version's files.
                if (!stamp) {
                    if (!QFileInfo(path).isSymLink() && QFileInfo(path).isDir())
                        foreign << name + u'/' + file + u'/';
                    else if (QFileInfo(path).exists())
                        foreign << name + u'/' + file;
                    else
                        throw HistoryError(QStringLiteral("%1 cannot be read").arg(file).toStdString());
                    continue;
                }
                QByteArray relative = (name + u'/' + file).toUtf8();
                // Compared again, because the first look was taken before the lock and another
                // operation may have written since. An entry that still fits is reused with its
                // blob id, and nothing is read or stored for it.
                const auto old = known.find(relative);
                if (old != known.end() && old->second.entry.file_size == static_cast<quint32>(stamp->size) &&
                    old->second.entry.mtime.seconds == stamp->seconds &&
                    old->second.entry.mtime.nanoseconds == stamp->nanoseconds && old->second.entry.ino == stamp->ino &&
                    old->second.entry.dev == stamp->dev && stamp->seconds < index_seconds) {
                    files.push_back(old->second);
                    continue;
                }
                const QByteArray bytes = fileio::read_whole(path, ip::BackupStore::kMaxFileBytes);
                files.push_back(stored_file(m_repository, std::move(relative), bytes, *stamp));
            }
        } catch (const std::exception &error) {
            // Never a version that leaves a terminal out: it keeps what its last version holds.
            const QString note = QCoreApplication::translate("history", "\"%1\" kept as in the last version: %2")
                                     .arg(QDir::toNativeSeparators(entry.filePath()), QString::fromUtf8(error.what()));
            note_once(note);
            keep_known(name);
            continue;
        }
        std::move(files.begin(), files.end(), std::back_inserter(staged));
    }
    if (!foreign.isEmpty()) {
        // Thirteen foreign entries give ten names and "and 3 more".
        QStringList listed = foreign.mid(0, kListedForeign);
        if (foreign.size() > kListedForeign)
            listed << QCoreApplication::translate("history", "and %1 more").arg(foreign.size() - kListedForeign);
        const QString note = QCoreApplication::translate("history", "not in the history, being no terminal's backup: %1 (in \"%2\")")
                                 .arg(listed.join(QStringLiteral(", ")), QDir::toNativeSeparators(m_root));
        note_once(note);
    }

    // The index is filled anew from `staged`, not patched: the files of a removed terminal fall
    // out of it without being looked for.
    check(git_index_clear(index.get()), QStringLiteral("cannot write the index"));
    for (StagedFile &file : staged) {
        file.entry.path = file.path.constData();
        check(git_index_add(index.get(), &file.entry),
              QStringLiteral("cannot add %1 to the index").arg(QString::fromUtf8(file.path)));
    }
    Staged result{};
    // The tree is stored first and the index put on disk after it. A stop before the version is
    // made then costs nothing but a comparison: the next run finds the files known and the tree
    // still different from the branch's.
    check(git_index_write_tree(&result.tree, index.get()), QStringLiteral("cannot write the version's files"));
    check(git_index_write(index.get()), QStringLiteral("cannot write the index"));
    result.tip = reference_id(m_repository, branch_ref(m_branch));
    if (result.tip) {
        const Commit tip = lookup_commit(m_repository, *result.tip);
        // Tree ids are made from names, modes and contents. A file that was written again with the
        // same bytes therefore makes no version, whatever its time says.
        result.changed = !git_oid_equal(git_commit_tree_id(tip.get()), &result.tree);
    } else {
        // Without a version to compare with, an empty folder does not count as a change, so a
        // history does not begin with an empty version.
        result.changed = git_index_entrycount(index.get()) > 0;
    }
    return result;
}

// stage() runs several times within one run and would say the same thing each time. m_noted
// remembers what this object has said and is not emptied by take_notes(), so a note already
// fetched does not come back.
void BackupHistory::note_once(const QString &note) const
{
    if (m_noted.contains(note))
        return;
    m_noted.insert(note);
    m_notes << note;
}

// Hands the collected notes over and leaves the list empty, so each is given to one caller.
QStringList BackupHistory::take_notes() const
{
    return std::exchange(m_notes, {});
}

// Brings HEAD back to the history's branch before a run. Nothing is returned when it is there
// already; otherwise a sentence for the user that says where it was. It throws when putting it
// back could hide a difference in the folders.
std::optional<QString> BackupHistory::ensure_on_branch() const
{
    const QString wanted = branch_ref(m_branch);
    git_reference *raw = nullptr;
    check(git_reference_lookup(&raw, m_repository, "HEAD"), QStringLiteral("cannot read HEAD"));
    const Reference head(raw);
    QString where;
    // A symbolic HEAD names a branch, which may have no version yet; otherwise HEAD holds a
    // version's id, and git_reference_target() can be asked for it.
    if (git_reference_type(head.get()) == GIT_REFERENCE_SYMBOLIC) {
        const QString target = QString::fromUtf8(git_reference_symbolic_target(head.get()));
        if (target == wanted)
            return std::nullopt;
        where = QStringLiteral("HEAD is on branch \"%1\"").arg(target.startsWith(QStringLiteral("refs/heads/"))
                                                                    ? target.mid(11)
                                                                    : target);
    } else {
        where = QStringLiteral("HEAD is detached at %1").arg(short_id_of(m_repository, *git_reference_target(head.get())));
    }
    // The folders are what the branch last held (someone only looked): HEAD goes back, and nothing is lost.
    const Staged staged = stage();
    // A branch without a version has nothing the folders could differ from, so HEAD is simply set
    // to it then.
    if (staged.changed && staged.tip)
        throw BranchError(QCoreApplication::translate("history", "\"%1\" is not on its branch \"%2\" (%3), and its folders differ from that "
                                         "branch's last version; put it back with: git -C \"%1\" checkout %2")
                              .arg(QDir::toNativeSeparators(m_root), m_branch, where)
                              .toStdString());
    // Moves HEAD alone and touches no file: the folders were just found equal to the branch's last
    // version, and stage() has already written the index to match.
    check(git_repository_set_head(m_repository, wanted.toUtf8().constData()),
          QStringLiteral("cannot put HEAD back on branch \"%1\"").arg(m_branch));
    return QStringLiteral("%1, which holds no other change: it is back on branch \"%2\"").arg(where, m_branch);
}

// The one way a version of the fleet's files is made. `message` is called after staging, with the
// terminals that changed, and not at all when nothing did. The result is empty when no version was
// needed.
std::optional<Version> BackupHistory::commit_if_changed(const std::function<QString(const QStringList &)> &message,
                                                       bool list_changes) const
{
    const Staged staged = stage();
    if (!staged.changed)
        return std::nullopt;
    git_tree *raw_tree = nullptr;
    check(git_tree_lookup(&raw_tree, m_repository, &staged.tree), QStringLiteral("cannot read the new version"));
    const Tree tree(raw_tree);
    Commit parent;
    if (staged.tip)
        parent = lookup_commit(m_repository, *staged.tip);

    // For the first version this stays null, which the comparisons below take as an empty tree:
    // each folder counts as added.
    Tree parent_tree;
    if (parent)
        parent_tree = tree_of(parent.get());
    // The terminal folders it changes: what the message names.
    const QStringList changed = folders_between(parent_tree.get(), tree.get());
    QString text = message(changed);
    if (list_changes) {
        git_diff *raw_diff = nullptr;
        check(git_diff_tree_to_tree(&raw_diff, m_repository, parent_tree.get(), tree.get(), nullptr),
              QStringLiteral("cannot compare with the last version"));
        const Diff diff(raw_diff);
        const auto count = static_cast<int>(git_diff_num_deltas(diff.get()));
        // This line end and the one in front of each item leave an empty line after the summary,
        // which is how git parts it from the rest of the message.
        text += u'\n';
        // With 53 changed files, 50 are named and the line after them says "and 3 more".
        for (int i = 0; i < std::min(count, kListedChanges); ++i) {
            const git_diff_delta *delta = git_diff_get_delta(diff.get(), static_cast<std::size_t>(i));
            const FileChange::Kind kind = delta->status == GIT_DELTA_ADDED     ? FileChange::Kind::Added
                                          : delta->status == GIT_DELTA_DELETED ? FileChange::Kind::Removed
                                                                               : FileChange::Kind::Changed;
            text += QStringLiteral("\n%1 %2").arg(word_for(kind), QString::fromUtf8(delta->new_file.path));
        }
        if (count > kListedChanges)
            text += QStringLiteral("\nand %1 more").arg(count - kListedChanges);
    }
    // One line end at the end, also when the caller's message has none.
    if (!text.endsWith(u'\n'))
        text += u'\n';

    const Signature author = signature(m_repository);
    // Before the first version this holds a null pointer, and the count passed below is 0, so it
    // is not used. With a parent, the library checks that it is still the branch's tip and refuses
    // otherwise: a version made meanwhile by another program is not dropped.
    const git_commit *parents[] = {parent.get()};
    git_oid id;
    // Onto the branch by name, whatever HEAD says: a version is never made that no branch holds.
    check(git_commit_create(&id, m_repository, branch_ref(m_branch).toUtf8().constData(), author.get(), author.get(),
                            nullptr, text.toUtf8().constData(), tree.get(), parent ? 1 : 0, parents),
          QStringLiteral("cannot make a version"));
    // The version just made begins the history, so its id is kept now, when no walk is needed to
    // find it.
    if (!parent)
        remember_first_version(m_repository, id);
    return version_of(m_repository, lookup_commit(m_repository, id).get());
}

// Keeps what the folders hold before a run writes into them, so that it does not end up in the
// run's own version. The message tells the cause: a marker means a run that did not reach its end,
// no version means a history that begins, and anything else a change from outside. Call it before
// begin_run(), as it removes the marker.
std::optional<Version> BackupHistory::commit_leftovers() const
{
    const QString marker = git_dir(m_repository) + QLatin1String(kRunMarker);
    QString message;
    if (QFileInfo::exists(marker))
        message = QLatin1String(kInterruptedMessage);
    else if (!reference_id(m_repository, branch_ref(m_branch)))
        message = QLatin1String(kFoundMessage);
    else
        message = QStringLiteral("changed outside velmora-cli");
    std::optional<Version> made = commit_if_changed([&](const QStringList &) { return message; }, true);
    // Removed after the version is made: if that throws, the marker stays, and the next try still
    // knows of the interrupted run.
    QFile::remove(marker);
    return made;
}

// Leaves the marker that commit_leftovers() looks for. Only its existence is tested there; the
// process id in it is for a person who finds the file.
void BackupHistory::begin_run() const
{
    write_file(git_dir(m_repository) + QLatin1String(kRunMarker),
               QByteArray::number(QCoreApplication::applicationPid()) + '\n');
}

// Ends a run. The marker goes also when nothing changed and no version was made; when making one
// throws, it stays, and the next run keeps the files as an interrupted run's.
std::optional<Version> BackupHistory::commit_run(const std::function<QString(const QStringList &)> &message) const
{
    std::optional<Version> made = commit_if_changed(message, false);
    QFile::remove(git_dir(m_repository) + QLatin1String(kRunMarker));
    return made;
}

// The terminals a version holds. `id` has to be a full id: git_oid_fromstr() takes no shortened
// one and no "HEAD", so what a user typed goes through resolve() first.
QStringList BackupHistory::folders_at(const QString &id) const
{
    git_oid oid;
    check(git_oid_fromstr(&oid, id.toLatin1().constData()), QStringLiteral("not a version id"));
    const Tree tree = tree_of(lookup_commit(m_repository, oid).get());
    QStringList folders;
    for (std::size_t i = 0; i < git_tree_entrycount(tree.get()); ++i) {
        const git_tree_entry *entry = git_tree_entry_byindex(tree.get(), i);
        const QString name = QString::fromUtf8(git_tree_entry_name(entry));
        if (git_tree_entry_type(entry) == GIT_OBJECT_TREE && is_terminal_folder(name))
            folders << name;
    }
    return folders;
}

// The folders in which a version differs from its first parent. The first version has none and
// lists all its folders.
QStringList BackupHistory::folders_changed(const QString &id) const
{
    git_oid oid;
    check(git_oid_fromstr(&oid, id.toLatin1().constData()), QStringLiteral("not a version id"));
    const Commit commit = lookup_commit(m_repository, oid);
    const Tree now = tree_of(commit.get());
    Tree before;
    if (git_commit_parentcount(commit.get()) > 0)
        before = tree_of(lookup_commit(m_repository, *git_commit_parent_id(commit.get(), 0)).get());
    return folders_between(before.get(), now.get());
}

// Makes a version on another branch that holds this one file, straight in the object store. The
// index, HEAD and the folders are not touched, so it does not disturb stage(). Each call adds a
// version, even with the same bytes.
void BackupHistory::write_side_file(const QString &branch, const QString &file, const QByteArray &bytes,
                                    const QString &message) const
{
    check_branch_name(branch);
    git_oid blob;
    check(git_blob_create_from_buffer(&blob, m_repository, bytes.constData(), static_cast<std::size_t>(bytes.size())),
          QStringLiteral("cannot store %1").arg(file));
    git_treebuilder *raw_builder = nullptr;
    // The null source starts the tree empty, so nothing of the branch's earlier version is carried
    // over.
    check(git_treebuilder_new(&raw_builder, m_repository, nullptr), QStringLiteral("cannot store %1").arg(file));
    const std::unique_ptr<git_treebuilder, void (*)(git_treebuilder *)> builder(raw_builder, git_treebuilder_free);
    check(git_treebuilder_insert(nullptr, builder.get(), file.toUtf8().constData(), &blob, GIT_FILEMODE_BLOB),
          QStringLiteral("cannot store %1").arg(file));
    git_oid tree_id;
    check(git_treebuilder_write(&tree_id, builder.get()), QStringLiteral("cannot store %1").arg(file));
    const Tree tree = lookup_tree(m_repository, tree_id);
    Commit parent;
    std::optional<git_oid> tip = reference_id(m_repository, branch_ref(branch));
    if (!tip) {
        // In a clone, the side branch goes on from the remote's copy, so that its push is a fast-forward.
        try {
            tip = reference_id(m_repository, branch_revision(branch));
        } catch (const UnknownVersion &) {
        }
    }
    if (tip)
        parent = lookup_commit(m_repository, *tip);
    const Signature author = signature(m_repository);
    const git_commit *parents[] = {parent.get()};
    git_oid id;
    check(git_commit_create(&id, m_repository, branch_ref(branch).toUtf8().constData(), author.get(), author.get(),
                            nullptr, (message + u'\n').toUtf8().constData(), tree.get(), parent ? 1 : 0, parents),
          QStringLiteral("cannot store %1").arg(file));
}

// A missing branch, a missing file and a folder under that name all give nothing. A file over the
// limit throws instead, so that it is not mistaken for one that does not exist.
std::optional<QByteArray> BackupHistory::read_side_file(const QString &branch, const QString &file,
                                                        qint64 max_bytes) const
{
    QString revision;
    try {
        revision = branch_revision(branch);
    } catch (const UnknownVersion &) {
        return std::nullopt;
    }
    git_object *raw = nullptr;
    if (git_revparse_single(&raw, m_repository, (revision + u':' + file).toUtf8().constData()) < 0)
        return std::nullopt;
    const Object object(raw);
    if (git_object_type(object.get()) != GIT_OBJECT_BLOB)
        return std::nullopt;
    const auto *blob = reinterpret_cast<const git_blob *>(object.get());
    const auto size = static_cast<qint64>(git_blob_rawsize(blob));
    if (size > max_bytes)
        throw HistoryError(QStringLiteral("%1 on %2 holds %3 bytes, more than the limit of %4")
                               .arg(file, branch, QString::number(size), QString::number(max_bytes))
                               .toStdString());
    // A copy, because the content belongs to the object, which is freed on return.
    return QByteArray(static_cast<const char *>(git_blob_rawcontent(blob)), static_cast<qsizetype>(size));
}

// Turns the reading methods to another branch. An unknown one makes branch_revision() throw before
// either member is set, so the object goes on reading what it read before.
void BackupHistory::read_branch(const QString &branch)
{
    m_read_ref = branch_revision(branch);
    m_branch = branch;
}

// Where versions(), versions_by_folder() and resolve() begin: the branch chosen with
// read_branch(), perhaps a remote's copy, or else the history's own.
QString BackupHistory::tip_ref() const
{
    return m_read_ref.isEmpty() ? branch_ref(m_branch) : m_read_ref;
}

// The full reference name of a branch, the local one before a remote's copy. Throws UnknownVersion
// when there is neither, which read_side_file() turns into "nothing" and write_side_file() into a
// new branch.
QString BackupHistory::branch_revision(const QString &branch) const
{
    const QString local = branch_ref(branch);
    if (!branch.startsWith(u'-') && reference_id(m_repository, local))
        return local;
    // A clone knows another site's branch as the remote's copy of it.
    QString found;
    // The "*" stands for any remote's name. The callback is a plain C function and can capture
    // nothing, so the result goes through the payload; its 1 ends the search.
    const QByteArray glob = QStringLiteral("refs/remotes/*/%1").arg(branch).toUtf8();
    git_reference_foreach_glob(
        m_repository, glob.constData(),
        [](const char *name, void *payload) {
            *static_cast<QString *>(payload) = QString::fromUtf8(name);
            return 1; // the first is enough
        },
        &found);
    if (branch.startsWith(u'-') || found.isEmpty())
        throw UnknownVersion(QCoreApplication::translate("history", "\"%1\" has no branch \"%2\"")
                                 .arg(QDir::toNativeSeparators(m_root), branch)
                                 .toStdString());
    return found;
}

// Newest first. Without a folder each version on the way is listed; with one, only those in which
// that folder changed, together with its changed files. `from` begins the walk at an older
// version. A branch without a version gives an empty list.
std::vector<Version> BackupHistory::versions(const QString &folder, const QString &from) const
{
    std::vector<Version> versions;
    std::optional<git_oid> start;
    if (from.isEmpty()) {
        start = reference_id(m_repository, tip_ref());
    } else {
        git_oid id;
        check(git_oid_fromstr(&id, resolve(from).id.toLatin1().constData()), QStringLiteral("not a version id"));
        start = id;
    }
    if (!start)
        return versions;
    git_revwalk *raw = nullptr;
    check(git_revwalk_new(&raw, m_repository), QStringLiteral("cannot list the versions"));
    const Walk walk(raw);
    // Topological order puts a version before its parents whatever the clocks said, and the reuse
    // of the parent's folder id below depends on that.
    git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME);
    check(git_revwalk_push(walk.get(), &*start), QStringLiteral("cannot list the versions"));
    // A merge is followed along its first parent alone, so versions from its other side are not
    // listed.
    git_revwalk_simplify_first_parent(walk.get());
    const QByteArray path = folder.toUtf8();
    git_oid id;
    // Along the first parents each version's folder is its child's "before": each tree is read once.
    std::optional<git_oid> known_commit;
    std::optional<git_oid> known_folder;
    while (git_revwalk_next(&id, walk.get()) == 0) {
        const Commit commit = lookup_commit(m_repository, id);
        if (folder.isEmpty()) {
            versions.push_back(version_of(m_repository, commit.get()));
            continue;
        }
        // A folder's tree id changes exactly when one of its files does.
        const std::optional<git_oid> now = known_commit && git_oid_equal(&*known_commit, &id)
                                               ? known_folder
                                               : folder_id(tree_of(commit.get()).get(), path);
        std::optional<git_oid> before;
        known_commit.reset();
        if (git_commit_parentcount(commit.get()) > 0) {
            const git_oid parent = *git_commit_parent_id(commit.get(), 0);
            before = folder_id(tree_of(lookup_commit(m_repository, parent).get()).get(), path);
            known_commit = parent;
            known_folder = before;
        }
        // No change when the folder is absent on both sides or has the same id on both. A folder
        // that came or went differs in has_value() and is listed.
        if (now.has_value() == before.has_value() && (!now || git_oid_equal(&*now, &*before)))
            continue;
        Version version = version_of(m_repository, commit.get());
        version.changes = changes_between(files_of(m_repository, before), files_of(m_repository, now));
        versions.push_back(std::move(version));
    }
    return versions;
}

// One walk serves all terminals, where calling versions() for each would go through the whole
// history each time. Within a terminal the newest version comes first; one that is in no version
// has no entry.
std::map<QString, std::vector<Version>> BackupHistory::versions_by_folder() const
{
    std::map<QString, std::vector<Version>> by_folder;
    const std::optional<git_oid> start = reference_id(m_repository, tip_ref());
    if (!start)
        return by_folder;
    // Along the first parents, each commit and each tree read once: a version's parent is the next one.
    Commit commit = lookup_commit(m_repository, *start);
    Tree tree = tree_of(commit.get());
    while (commit) {
        Commit parent;
        Tree parent_tree;
        if (git_commit_parentcount(commit.get()) > 0) {
            parent = lookup_commit(m_repository, *git_commit_parent_id(commit.get(), 0));
            parent_tree = tree_of(parent.get());
        }
        const QStringList changed = folders_between(parent_tree.get(), tree.get());
        if (!changed.isEmpty()) {
            // Made once per version and without its message, then copied for each folder that
            // changed.
            const Version made = version_of(m_repository, commit.get(), false);
            for (const QString &folder : changed) {
                if (!is_terminal_folder(folder))
                    continue;
                const QByteArray path = folder.toUtf8();
                Version version = made;
                // For an added terminal the first map is empty, for a removed one the second, so
                // its files show as all Added or all Removed.
                version.changes = changes_between(files_of(m_repository, parent_tree ? folder_id(parent_tree.get(), path) : std::nullopt),
                                                  files_of(m_repository, folder_id(tree.get(), path)));
                by_folder[folder].push_back(std::move(version));
            }
        }
        // The parent becomes the next version with its tree already read. After the first version
        // both are null, and the loop ends.
        commit = std::move(parent);
        tree = std::move(parent_tree);
    }
    return by_folder;
}

// A date as people type it, in the ISO form: 2026/12/7 and 2026-12-7 are 2026-12-07.
QString iso_date_of(const QString &text)
{
    // The look-ahead wants the end, a "T" or a blank after the day, so longer numbers are not cut
    // short. It is not part of the match: in "2026/12/7 02:00" the match is 9 characters long, and
    // " 02:00" is appended again unchanged.
    static const QRegularExpression typed(QStringLiteral("^(\\d{4})[-/](\\d{1,2})[-/](\\d{1,2})(?=$|[T ])"));
    const QRegularExpressionMatch match = typed.match(text);
    if (!match.hasMatch())
        return text;
    // Month and day are turned into numbers and filled up to two digits: 7 becomes 07. Text that
    // does not begin like a date has been returned as it was.
    return QStringLiteral("%1-%2-%3")
               .arg(match.captured(1))
               .arg(match.captured(2).toInt(), 2, 10, QLatin1Char('0'))
               .arg(match.captured(3).toInt(), 2, 10, QLatin1Char('0')) +
           text.mid(match.capturedLength());
}

// Nothing for a text of another form and for a day that does not exist, such as 2026-02-30. A day
// alone means its end, so a version made on that day still counts; a time without a zone is local
// time.
std::optional<QDateTime> moment_of(const QString &typed)
{
    const QString text = iso_date_of(typed);
    static const QRegularExpression date_only(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    static const QRegularExpression date_time(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}[T ]\\d{2}:\\d{2}(:\\d{2})?(Z|[+-]\\d{2}:?\\d{2})?$"));
    if (date_only.match(text).hasMatch()) {
        const QDate date = QDate::fromString(text, Qt::ISODate);
        if (!date.isValid())
            return std::nullopt;
        // The end of that local day: its last millisecond, also where the next day's midnight is skipped.
        return date.addDays(1).startOfDay(Qt::LocalTime).addMSecs(-1);
    }
    if (date_time.match(text).hasMatch()) {
        QString iso = text;
        // "2026-12-07" fills the places 0 to 9, so place 10 holds the blank or the "T". Qt's ISO
        // reader gets the "T" in either case.
        iso[10] = u'T';
        const QDateTime moment = QDateTime::fromString(iso, Qt::ISODate);
        if (moment.isValid())
            return moment;
    }
    return std::nullopt;
}

// Finds the version a user means. A date gives the last one made by then; other text goes to git's
// own parser, which knows ids, shortened ids, tags and HEAD~3. It throws UnknownVersion when there
// is none.
Version BackupHistory::resolve(const QString &revision) const
{
    if (const std::optional<QDateTime> moment = moment_of(revision)) {
        const std::optional<git_oid> tip = reference_id(m_repository, tip_ref());
        std::optional<Version> oldest;
        if (tip) {
            git_revwalk *raw = nullptr;
            check(git_revwalk_new(&raw, m_repository), QStringLiteral("cannot list the versions"));
            const Walk walk(raw);
            check(git_revwalk_push(walk.get(), &*tip), QStringLiteral("cannot list the versions"));
            git_revwalk_simplify_first_parent(walk.get());
            git_oid id;
            // From the newest backwards, so the first that is old enough is the answer. When none
            // is, `oldest` has ended at the very first version, whose time the message then tells.
            while (git_revwalk_next(&id, walk.get()) == 0) {
                const Commit commit = lookup_commit(m_repository, id);
                if (git_commit_time(commit.get()) <= moment->toSecsSinceEpoch())
                    return version_of(m_repository, commit.get());
                oldest = version_of(m_repository, commit.get());
            }
        }
        throw UnknownVersion(
            (oldest ? QCoreApplication::translate("history", "no version of \"%1\" was made on or before %2: the first is from %3 (versions "
                                     "are made only when something changed)")
                          .arg(QDir::toNativeSeparators(m_root), moment->toString(Qt::ISODate),
                               oldest->time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                    : QCoreApplication::translate("history", "\"%1\" has no version yet").arg(QDir::toNativeSeparators(m_root)))
                .toStdString());
    }

    // Meant as a date, but not one of the forms: say which are.
    static const QRegularExpression date_like(QStringLiteral("^\\d{1,4}[-/.]\\d{1,2}([-/.]|$)"));
    // Comes after moment_of(), so it sees only what could not be read: "2026.12.15", "12/7" or a
    // day that does not exist. Git's parser would merely say that they name no version.
    if (date_like.match(revision).hasMatch())
        throw UnknownVersion(QCoreApplication::translate("history", "\"%1\" is not a date that can be read: write it as "
                                                                    "2026-12-15 or 2026/12/15, with a time if need be "
                                                                    "(2026-12-15 02:00, 2026-12-15T02:00+09:00)")
                                 .arg(revision)
                                 .toStdString());
    git_object *raw = nullptr;
    const QString unknown = QCoreApplication::translate("history", "\"%1\" names no version in \"%2\"")
                                .arg(revision, QDir::toNativeSeparators(m_root));
    // Reading another branch, HEAD is that branch's last version: HEAD~3 counts back on it.
    QString parsed = revision;
    // "HEAD" is 4 characters long and is replaced by the branch being read: "HEAD~3" becomes its
    // reference followed by "~3". The two prefixes are tested with their sign, so a branch that
    // merely begins with HEAD is left alone.
    if (!m_read_ref.isEmpty() && (revision == QStringLiteral("HEAD") || revision.startsWith(QStringLiteral("HEAD~")) ||
                                  revision.startsWith(QStringLiteral("HEAD^"))))
        parsed = m_read_ref + revision.mid(4);
    // An option-like text is never handed to the revision parser.
    if (revision.isEmpty() || revision.startsWith(u'-') ||
        git_revparse_single(&raw, m_repository, parsed.toUtf8().constData()) < 0)
        throw UnknownVersion(unknown.toStdString());
    const Object object(raw);
    // An annotated tag is followed to its version. A revision that leads to a file or a folder has
    // none, and is refused like an unknown one.
    git_object *peeled = nullptr;
    if (git_object_peel(&peeled, object.get(), GIT_OBJECT_COMMIT) < 0)
        throw UnknownVersion(unknown.toStdString());
    const Object commit(peeled);
    return version_of(m_repository, reinterpret_cast<const git_commit *>(commit.get()));
}

// A terminal's files as a version held them, by name. Nothing when the version has no such folder;
// an empty map when the folder holds no backup file. `max_bytes` applies to each file by itself,
// not to their sum.
std::optional<std::map<QString, QByteArray>> BackupHistory::folder_at(const QString &id, const QString &folder,
                                                                      qint64 max_bytes) const
{
    git_oid oid;
    check(git_oid_fromstr(&oid, id.toLatin1().constData()), QStringLiteral("not a version id"));
    const Tree tree = tree_of(lookup_commit(m_repository, oid).get());
    const std::optional<git_oid> folder_tree = folder_id(tree.get(), folder.toUtf8());
    if (!folder_tree)
        return std::nullopt;
    git_odb *raw_odb = nullptr;
    check(git_repository_odb(&raw_odb, m_repository), QStringLiteral("cannot read the history's objects"));
    const Odb odb(raw_odb);
    const std::map<QString, git_oid> all = files_of(m_repository, folder_tree);
    std::map<QString, QByteArray> files;
    for (const QString &name : backup_file_names()) {
        const auto found = all.find(name);
        if (found == all.end())
            continue;
        const git_oid &blob_id = found->second;
        // The size comes from the object's header, before anything is inflated.
        std::size_t size = 0;
        git_object_t type = GIT_OBJECT_INVALID;
        check(git_odb_read_header(&size, &type, odb.get(), &blob_id),
              QStringLiteral("cannot read %1/%2").arg(folder, name));
        if (static_cast<qint64>(size) > max_bytes)
            throw HistoryError(QStringLiteral("%1/%2 at %3 holds %4 bytes, more than the limit of %5")
                                   .arg(folder, name, id.left(7), QString::number(static_cast<qint64>(size)),
                                        QString::number(max_bytes))
                                   .toStdString());
        git_blob *raw = nullptr;
        check(git_blob_lookup(&raw, m_repository, &blob_id), QStringLiteral("cannot read %1/%2").arg(folder, name));
        const Blob blob(raw);
        files.emplace(name, QByteArray(static_cast<const char *>(git_blob_rawcontent(blob.get())),
                                       static_cast<qsizetype>(git_blob_rawsize(blob.get()))));
    }
    return files;
}

namespace {

// What the callbacks of a fetch or push share through the library's void pointer: the references
// the remote refused, and the caller's sign-of-life function. It must outlive the connection that
// points to it.
struct PushState {
    QStringList rejected;
    const std::function<void()> *activity = nullptr;
    void active() const
    {
        // Both are tested, as a caller may pass an empty std::function, and calling that would
        // throw through the library's C code.
        if (activity && *activity)
            (*activity)();
    }
};

// Called for each reference the remote answers about; a null status means accepted. A refusal does
// not make the upload itself fail, so push() has to look at `rejected` after a successful one.
int on_update(const char *reference, const char *status, void *data)
{
    if (status)
        static_cast<PushState *>(data)->rejected
            << QStringLiteral("%1 (%2)").arg(QString::fromUtf8(reference), QString::fromUtf8(status));
    return 0;
}

// The counts are not used: the call only shows that something moves, so that a window can paint. 0
// lets the transfer go on; another value would break it off.
int on_transfer(unsigned int, unsigned int, std::size_t, void *data)
{
    static_cast<PushState *>(data)->active();
    return 0;
}

// The same sign of life while the pack is put together, before any byte is sent.
int on_pack(int, uint32_t, uint32_t, void *data)
{
    static_cast<PushState *>(data)->active();
    return 0;
}

// Text the remote sends along is not shown, just taken as activity.
int on_sideband(const char *, int, void *data)
{
    static_cast<PushState *>(data)->active();
    return 0;
}

// A fetch that tells the caller it is alive whenever the remote shows progress.
git_fetch_options fetch_options(PushState &state)
{
    // `state` is held by its address, so it has to live as long as the options are used.
    git_fetch_options options = GIT_FETCH_OPTIONS_INIT;
    options.callbacks.transfer_progress = [](const git_indexer_progress *, void *data) {
        static_cast<PushState *>(data)->active();
        return 0;
    };
    options.callbacks.sideband_progress = on_sideband;
    options.callbacks.payload = &state;
    // Set here so that a prune setting of the user's own does not apply: the copies of branches
    // the remote has dropped stay and can still be read.
    options.prune = GIT_FETCH_NO_PRUNE;
    return options;
}

bool is_url(const QString &remote)
{
    return remote.contains(QStringLiteral("://"));
}

// A remote named by a path; "host:path" (scp-like) is not one.
bool is_path(const QString &remote)
{
    // The absolute test comes first: on Windows "C:/central" holds a colon too, yet is a path.
    // "host:path" is not absolute and falls to the colon.
    return !is_url(remote) && (QDir::isAbsolutePath(remote) || !remote.contains(u':'));
}

// A remote named by a path is handed over absolute, so that it does not depend on how the library reads
// relative paths; anything else (a URL, host:path) as it was given.
QString remote_location(const QString &remote)
{
    if (!is_path(remote))
        return remote;
    return QDir::cleanPath(QFileInfo(remote).absoluteFilePath());
}

// The local repository a remote names, for what the protocol cannot set (its HEAD).
QString local_repository(const QString &remote)
{
    // Empty for a remote that is not on this machine. A file URL counts as local with no host or
    // with "localhost", not with another machine's name.
    if (is_path(remote))
        return remote_location(remote);
    const QUrl url(remote);
    if (url.scheme() == QStringLiteral("file") && (url.host().isEmpty() || url.host() == QStringLiteral("localhost")))
        return url.toLocalFile();
    return {};
}

} // namespace

// The name becomes part of a configuration key, "remote.origin.url" for "origin". The pattern
// keeps out paths and URLs, which hold "/" or ":", so a remote given directly is answered with
// nothing and can be used as it is.
std::optional<QString> BackupHistory::configured_remote(const QString &name) const
{
    static const QRegularExpression kName(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*$"));
    if (!kName.match(name).hasMatch())
        return std::nullopt;
    git_config *raw = nullptr;
    if (git_repository_config_snapshot(&raw, m_repository) < 0)
        return std::nullopt;
    const Config config(raw);
    const char *value = nullptr;
    const QByteArray key = "remote." + name.toUtf8() + ".url";
    if (git_config_get_string(&value, config.get(), key.constData()) < 0 || !value || !*value)
        return std::nullopt;
    return QString::fromUtf8(value);
}

// Fetches from origin and moves each local branch forward where the remote's holds all it has and
// more. Nothing is merged, and a branch with versions of its own is left where it is. The result
// has one entry for each branch that exists on both sides.
std::vector<BranchUpdate> BackupHistory::update_from_origin(const std::function<void()> &activity) const
{
    const QString shown = QDir::toNativeSeparators(m_root);
    git_remote *raw = nullptr;
    if (git_remote_lookup(&raw, m_repository, "origin") < 0)
        throw HistoryError(QCoreApplication::translate("history", "\"%1\" has no remote \"origin\": it is not a clone of a "
                                                                  "central repository")
                               .arg(shown)
                               .toStdString());
    const Remote remote(raw);
    const QString from = without_secrets(QString::fromUtf8(git_remote_url(remote.get())), QString());
    PushState state;
    state.activity = &activity;
    git_fetch_options options = fetch_options(state);
    if (git_remote_fetch(remote.get(), nullptr, &options, "velmora-cli update") < 0)
        throw HistoryError(without_secrets(QStringLiteral("cannot fetch from %1: %2").arg(from, last_error()), QString())
                               .toStdString());
    state.active();

    // Each local branch the other side moved on goes with it, when it holds nothing the other side lacks.
    std::vector<BranchUpdate> lines;
    git_branch_iterator *raw_iterator = nullptr;
    check(git_branch_iterator_new(&raw_iterator, m_repository, GIT_BRANCH_LOCAL), QStringLiteral("cannot list the branches"));
    // The names are collected before any branch is moved, so that the iterator does not run over
    // references that change under it. They are sorted below to give the report a steady order.
    std::vector<QString> branches;
    git_reference *raw_reference = nullptr;
    git_branch_t type;
    while (git_branch_next(&raw_reference, &type, raw_iterator) == 0) {
        const Reference reference(raw_reference);
        branches.push_back(QString::fromUtf8(git_reference_name(reference.get())).mid(11));
    }
    git_branch_iterator_free(raw_iterator);
    std::sort(branches.begin(), branches.end());
    // The branch whose files lie in the folders: the only one for which moving the reference is
    // not enough. Nothing when HEAD is detached.
    const std::optional<QString> checked_out = [&]() -> std::optional<QString> {
        git_reference *head = nullptr;
        if (git_reference_lookup(&head, m_repository, "HEAD") < 0)
            return std::nullopt;
        const Reference owned(head);
        if (git_reference_type(owned.get()) != GIT_REFERENCE_SYMBOLIC)
            return std::nullopt;
        return QString::fromUtf8(git_reference_symbolic_target(owned.get())).mid(11);
    }();
    for (const QString &branch : branches) {
        const std::optional<git_oid> mine = reference_id(m_repository, branch_ref(branch));
        const std::optional<git_oid> theirs = reference_id(m_repository, QStringLiteral("refs/remotes/origin/") + branch);
        // A branch that exists on one side alone is passed over: it is neither made here nor
        // reported.
        if (!mine || !theirs)
            continue;
        BranchUpdate update{branch, short_id_of(m_repository, *mine), short_id_of(m_repository, *theirs),
                            BranchUpdate::Outcome::UpToDate};
        if (git_oid_equal(&*mine, &*theirs)) {
            lines.push_back(update);
            continue;
        }
        // 1 means that the remote's version comes after ours, so nothing is lost by moving. 0
        // covers both a branch that is ahead and two that have parted, and a negative answer is an
        // error; in each case the branch stays as it is.
        if (git_graph_descendant_of(m_repository, &*theirs, &*mine) != 1) {
            update.outcome = BranchUpdate::Outcome::Ahead;
            lines.push_back(update);
            continue;
        }
        if (checked_out == branch) {
            // The folders go along only when they are what the branch last held: nothing of theirs is lost.
            if (stage().changed) {
                update.outcome = BranchUpdate::Outcome::FoldersChanged;
                lines.push_back(update);
                continue;
            }
            const Commit commit = lookup_commit(m_repository, *theirs);
            // Forced, so the files are replaced without a check of the library's own. The stage()
            // test above stands in front of it and must stay there.
            git_checkout_options checkout = GIT_CHECKOUT_OPTIONS_INIT;
            checkout.checkout_strategy = GIT_CHECKOUT_FORCE;
            check(git_checkout_tree(m_repository, reinterpret_cast<const git_object *>(commit.get()), &checkout),
                  QStringLiteral("cannot put the folders of branch \"%1\" in place").arg(branch));
        }
        // The branch moves after the files are in place: if the checkout throws, the branch still
        // names the version it had. The 1 allows an existing reference to be changed.
        git_reference *moved = nullptr;
        check(git_reference_create(&moved, m_repository, branch_ref(branch).toUtf8().constData(), &*theirs, 1,
                                   "velmora-cli update: fast-forward"),
              QStringLiteral("cannot move branch \"%1\"").arg(branch));
        git_reference_free(moved);
        update.outcome = BranchUpdate::Outcome::Moved;
        lines.push_back(update);
    }
    return lines;
}

// Joins a status branch that two PCs moved on. The remote's version is fetched under a temporary
// reference, join_status() makes one record of both, and the result is stored with both versions
// as parents. push() can then send it as a fast-forward.
void BackupHistory::join_side(const QString &remote, const QString &side, const git_oid &mine,
                              const std::function<void()> &activity) const
{
    const QString shown = shown_remote(remote);
    const auto fail = [&](const QString &text) -> HistoryError {
        return HistoryError(without_secrets(text, remote).toStdString());
    };
    // Neither under refs/heads nor under refs/remotes, so it does not show up as a branch while it
    // exists.
    const QByteArray joining = "refs/velmora/joining";
    git_remote *raw = nullptr;
    if (git_remote_create_anonymous(&raw, m_repository, remote_location(remote).toUtf8().constData()) < 0)
        throw fail(QStringLiteral("cannot fetch %1 from %2: %3").arg(side, shown, last_error()));
    const Remote fetching(raw);
    // The "+" lets the fetch overwrite a temporary reference left by a join that stopped halfway.
    // These bytes must live until the fetch is over, as the list below only points to them.
    QByteArray mapping = '+' + side.toUtf8() + ':' + joining;
    char *mappings[] = {mapping.data()};
    const git_strarray list{mappings, 1};
    PushState state;
    state.activity = &activity;
    git_fetch_options options = fetch_options(state);
    if (git_remote_fetch(fetching.get(), &list, &options, nullptr) < 0)
        throw fail(QStringLiteral("cannot fetch %1 from %2: %3").arg(side, shown, last_error()));
    const std::optional<git_oid> theirs = reference_id(m_repository, QString::fromUtf8(joining));
    if (!theirs)
        throw fail(QStringLiteral("cannot fetch %1 from %2").arg(side, shown));
    const auto file_of = [&](const git_oid &commit_id) -> QByteArray {
        const Commit commit = lookup_commit(m_repository, commit_id);
        git_tree *raw_tree = nullptr;
        check(git_commit_tree(&raw_tree, commit.get()), QStringLiteral("cannot read %1").arg(side));
        const Tree tree(raw_tree);
        const git_tree_entry *entry = git_tree_entry_byname(tree.get(), kStatusFile);
        if (!entry)
            return {};
        git_blob *raw_blob = nullptr;
        check(git_blob_lookup(&raw_blob, m_repository, git_tree_entry_id(entry)), QStringLiteral("cannot read %1").arg(side));
        const Blob blob(raw_blob);
        if (static_cast<qint64>(git_blob_rawsize(blob.get())) > kMaxStatusBytes)
            return {};
        return QByteArray(static_cast<const char *>(git_blob_rawcontent(blob.get())),
                          static_cast<qsizetype>(git_blob_rawsize(blob.get())));
    };
    QByteArray joined;
    try {
        joined = join_status(file_of(mine), file_of(*theirs));
    } catch (const std::exception &error) {
        // Removed here as well, since the throw below does not come past the removal at the end.
        // Our own branch has not been touched yet.
        git_reference_remove(m_repository, joining.constData());
        throw fail(QStringLiteral("nothing was sent to %1: its %2 was moved on by another PC, and the two records "
                                  "cannot be joined (%3); look at both with git fetch, or give each site its own "
                                  "--branch")
                       .arg(shown, side.mid(11), QString::fromUtf8(error.what())));
    }
    git_oid blob;
    check(git_blob_create_from_buffer(&blob, m_repository, joined.constData(), static_cast<std::size_t>(joined.size())),
          QStringLiteral("cannot store the joined status"));
    git_treebuilder *raw_builder = nullptr;
    check(git_treebuilder_new(&raw_builder, m_repository, nullptr), QStringLiteral("cannot store the joined status"));
    const std::unique_ptr<git_treebuilder, void (*)(git_treebuilder *)> builder(raw_builder, git_treebuilder_free);
    check(git_treebuilder_insert(nullptr, builder.get(), kStatusFile, &blob, GIT_FILEMODE_BLOB),
          QStringLiteral("cannot store the joined status"));
    git_oid tree_id;
    check(git_treebuilder_write(&tree_id, builder.get()), QStringLiteral("cannot store the joined status"));
    const Tree tree = lookup_tree(m_repository, tree_id);
    const Commit ours = lookup_commit(m_repository, mine);
    const Commit other = lookup_commit(m_repository, *theirs);
    // Ours has to be first, because the library checks the first parent against the branch's tip.
    // Theirs as the second makes the remote's version an ancestor, which is what turns the push
    // into a fast-forward.
    const git_commit *parents[] = {ours.get(), other.get()};
    const Signature author = signature(m_repository);
    git_oid id;
    check(git_commit_create(&id, m_repository, side.toUtf8().constData(), author.get(), author.get(), nullptr,
                            QStringLiteral("status: joined with %1's, the newest record of each terminal kept\n")
                                .arg(shown)
                                .toUtf8()
                                .constData(),
                            tree.get(), 2, parents),
          QStringLiteral("cannot store the joined status"));
    git_reference_remove(m_repository, joining.constData());
}

// Sends the branch and the side branches to a remote, after comparing what both hold. A branch
// that has moved on elsewhere is refused, not overwritten; a side branch is joined instead. The
// returned phrase says what the remote holds now, and PushRefused carries the reason for a
// refusal.
i18n::Phrase BackupHistory::push(const QString &remote, const std::function<void()> &activity,
                            const QStringList &side_branches) const
{
    const QString shown = shown_remote(remote);
    using i18n::Phrase;
    const auto fail = [](Phrase why) { return PushRefused(std::move(why)); };
    // The library's own words may quote the remote as it was given, login and all.
    const auto library = [&] { return Phrase(without_secrets(last_error(), remote)); };
    // A history without a version has no branch to send, so this is settled before any connection
    // is made.
    const std::optional<git_oid> tip = reference_id(m_repository, branch_ref(m_branch));
    if (!tip)
        throw fail(Phrase("history", QT_TRANSLATE_NOOP("history", "nothing to push to %1: the history has no version yet"),
                          {shown}));
    if (is_path(remote) && !QFileInfo::exists(remote))
        throw fail(Phrase("history", QT_TRANSLATE_NOOP("history", "cannot push to %1: there is no repository there"),
                          {shown}));
    git_remote *raw = nullptr;
    if (git_remote_create_anonymous(&raw, m_repository, remote_location(remote).toUtf8().constData()) < 0)
        throw fail(Phrase("history", QT_TRANSLATE_NOOP("history", "cannot push to %1: %2"), {shown, library()}));
    const Remote handle(raw);
    PushState state;
    state.activity = &activity;
    git_remote_callbacks callbacks = GIT_REMOTE_CALLBACKS_INIT;
    callbacks.push_update_reference = on_update;
    callbacks.push_transfer_progress = on_transfer;
    callbacks.pack_progress = on_pack;
    callbacks.sideband_progress = on_sideband;
    callbacks.payload = &state;
    if (git_remote_connect(handle.get(), GIT_DIRECTION_PUSH, &callbacks, nullptr, nullptr) < 0)
        throw fail(Phrase("history", QT_TRANSLATE_NOOP("history", "cannot push to %1: %2"), {shown, library()}));
    state.active();

    // What the remote holds of the branch decides before anything is sent.
    const git_remote_head **heads = nullptr;
    std::size_t count = 0;
    check(git_remote_ls(&heads, &count, handle.get()), QStringLiteral("cannot list what %1 holds").arg(shown));
    const QByteArray wanted = branch_ref(m_branch).toUtf8();
    std::optional<git_oid> theirs;
    bool head_advertised = false;
    // A remote without any version shows no branch and perhaps no HEAD. Both are noted now, as the
    // list belongs to this connection, and the HEAD answer is needed after the push.
    for (std::size_t i = 0; i < count; ++i) {
        if (wanted == heads[i]->name)
            theirs = heads[i]->oid;
        if (qstrcmp(heads[i]->name, "HEAD") == 0)
            head_advertised = true;
    }
    // The side branches go along where they are new to the remote.
    std::vector<QByteArray> sides;
    // A side branch that this history does not have is skipped, as is one whose version is the
    // same on the remote.
    for (const QString &side : side_branches) {
        const QByteArray ref = branch_ref(side).toUtf8();
        const std::optional<git_oid> local = reference_id(m_repository, QString::fromUtf8(ref));
        if (!local)
            continue;
        bool same = false;
        for (std::size_t i = 0; i < count; ++i)
            same = same || (ref == heads[i]->name && git_oid_equal(&heads[i]->oid, &*local));
        if (!same)
            sides.push_back(ref);
    }
    // A side branch (the terminals' status) that another PC moved on since: the two records are joined,
    // so that the push goes on from both.
    for (const QByteArray &side : sides) {
        std::optional<git_oid> remote_side;
        for (std::size_t i = 0; i < count; ++i) {
            if (side == heads[i]->name)
                remote_side = heads[i]->oid;
        }
        const std::optional<git_oid> local_side = reference_id(m_repository, QString::fromUtf8(side));
        if (!remote_side || !local_side)
            continue;
        // Whether one version descends from another can be asked only when both are here. A remote
        // version missing from our objects was made elsewhere, so it goes straight to the join;
        // one that ours already descends from needs none.
        git_odb *raw_odb = nullptr;
        check(git_repository_odb(&raw_odb, m_repository), QStringLiteral("cannot read the history's objects"));
        const Odb odb(raw_odb);
        if (git_odb_exists(odb.get(), &*remote_side) != 0 &&
            (git_oid_equal(&*remote_side, &*local_side) ||
             git_graph_descendant_of(m_repository, &*local_side, &*remote_side) == 1))
            continue;
        join_side(remote, QString::fromUtf8(side), *local_side, activity);
    }

    const QString mine = short_id_of(m_repository, *tip);
    // Nothing is sent when the branch is equal on both sides and no side branch is waiting. With a
    // side branch left, the push goes on even though the main branch is the same.
    if (theirs && git_oid_equal(&*theirs, &*tip) && sides.empty())
        return Phrase("history",
                      QT_TRANSLATE_NOOP("history", "%1 holds version %2 of branch \"%3\" already: nothing new to push"),
                      {shown, mine, m_branch});
    // The remote's version has to be an ancestor of ours. If it is not even among our objects, it
    // cannot be one; the two cases differ only in the explanation given.
    if (theirs && !git_oid_equal(&*theirs, &*tip)) {
        git_odb *raw_odb = nullptr;
        check(git_repository_odb(&raw_odb, m_repository), QStringLiteral("cannot read the history's objects"));
        const Odb odb(raw_odb);
        const bool known = git_odb_exists(odb.get(), &*theirs) != 0;
        if (!known || git_graph_descendant_of(m_repository, &*tip, &*theirs) != 1)
            throw fail(Phrase("history",
                              QT_TRANSLATE_NOOP("history", "nothing was sent to %1: its branch \"%2\" holds versions "
                                                           "that this history does not have (%3). Either make this "
                                                           "folder a clone of %1 (git clone) and back up into the "
                                                           "clone, or give each site its own branch with --branch NAME "
                                                           "when its folder is made"),
                              {shown, m_branch,
                               known ? Phrase("history", QT_TRANSLATE_NOOP("history", "another site pushed there since, "
                                                                                      "or the histories are unrelated"))
                                     : Phrase("history",
                                              QT_TRANSLATE_NOOP("history", "another site's, or an unrelated history"))}));
    }

    std::vector<QByteArray> updates; // "refs/heads/x:refs/heads/x", one per branch that goes
    // No "+" stands in front of the names, so the push is not forced: a remote that moved on after
    // the listing above refuses it. The main branch is left out when only side branches are new.
    if (!theirs || !git_oid_equal(&*theirs, &*tip))
        updates.push_back(wanted + ':' + wanted);
    for (const QByteArray &side : sides)
        updates.push_back(side + ':' + side);
    // Pointers into `updates`, which must therefore stay alive and unchanged until the upload is
    // over.
    std::vector<char *> update_texts;
    for (QByteArray &text : updates)
        update_texts.push_back(text.data());
    const git_strarray list{update_texts.data(), update_texts.size()};
    git_push_options options = GIT_PUSH_OPTIONS_INIT;
    options.callbacks = callbacks;
    // The remote can move on between the listing and this call. That shows in the words of the
    // error, and gets an explanation of its own below.
    if (git_remote_upload(handle.get(), &list, &options) < 0) {
        const QString why = last_error();
        if (why.contains(QStringLiteral("fast-forward")) || why.contains(QStringLiteral("fetch first")))
            throw fail(Phrase("history",
                              QT_TRANSLATE_NOOP("history", "%1 refused the push: its branch \"%2\" moved on while "
                                                           "this history was pushed (another site pushes to the same "
                                                           "branch: give each site its own --branch)"),
                              {shown, m_branch}));
        throw fail(Phrase("history", QT_TRANSLATE_NOOP("history", "cannot push to %1: %2"),
                          {shown, without_secrets(why, remote)}));
    }
    // The upload went through, but the remote turned single references down, as a hook or a
    // protected branch does; on_update() collected them with their reasons.
    if (!state.rejected.isEmpty())
        throw fail(Phrase("history",
                          QT_TRANSLATE_NOOP("history", "%1 refused the push of branch \"%2\": %3; if another site "
                                                       "pushes to the same branch, give each site its own --branch"),
                          {shown, m_branch, without_secrets(state.rejected.join(QStringLiteral(", ")), remote)}));
    git_remote_disconnect(handle.get());

    const Phrase pushed("history", QT_TRANSLATE_NOOP("history", "pushed to %1: it holds version %2 of branch \"%3\""),
                        {shown, mine, m_branch});
    // A central repository made by "git init --bare" names a branch no one pushes: a plain clone of it
    // would be empty. Where it is a folder here, its HEAD is set; elsewhere the line says what to run.
    const QString local = local_repository(remote);
    bool head_set = head_advertised;
    if (!head_set && !local.isEmpty()) {
        git_repository *raw_central = nullptr;
        if (git_repository_open_ext(&raw_central, QFile::encodeName(local).constData(), GIT_REPOSITORY_OPEN_NO_SEARCH,
                                    nullptr) == 0) {
            const Repository central(raw_central);
            // Needed for the call only; what counts is whether HEAD leads to a version. The order
            // of the two conditions matters: a HEAD that does is left alone, and only one that
            // leads nowhere is set to the branch just pushed.
            git_oid ignored;
            if (git_reference_name_to_id(&ignored, central.get(), "HEAD") == 0 ||
                git_repository_set_head(central.get(), wanted.constData()) == 0)
                head_set = true;
        }
    }
    if (!head_set && local.isEmpty()) {
        // A new repository advertises no HEAD while its branch is unborn: asked again, now that the push
        // gave the branch a version, a HEAD that names it shows.
        if (git_remote_connect(handle.get(), GIT_DIRECTION_FETCH, &callbacks, nullptr, nullptr) == 0 &&
            git_remote_ls(&heads, &count, handle.get()) == 0) {
            for (std::size_t i = 0; i < count; ++i)
                head_set = head_set || qstrcmp(heads[i]->name, "HEAD") == 0;
        }
        git_remote_disconnect(handle.get());
    }
    if (!head_set)
        return Phrase("history",
                      QT_TRANSLATE_NOOP("history", "%1; its HEAD names no branch, so a plain git clone of it is "
                                                   "empty: run \"git symbolic-ref HEAD %2\" in it"),
                      {pushed, QString::fromUtf8(wanted)});
    return pushed;
}

// Hides the login of a remote in a text, replacing it with "***". The login is taken from
// `remote`, not looked for in the text, so the text may be an error message that quotes it in
// part. A remote without "://" leaves the text as it is.
QString without_secrets(QString text, const QString &remote)
{
    const qsizetype scheme = remote.indexOf(QStringLiteral("://"));
    if (scheme < 0)
        return text;
    const qsizetype start = scheme + 3;
    // The user-info ends at the last "@": a password may hold "/" or "@" as typed, unencoded. A path with
    // an "@" in it is hidden too, which is the safe side.
    const qsizetype at = remote.lastIndexOf(u'@');
    // No "@" at all, or nothing between "://" and the "@": there is no login to hide.
    if (at <= start)
        return text;
    const QString user_info = remote.mid(start, at - start);
    // The first colon parts the name from the password, so a password may itself hold colons.
    // Without one, the whole is the name.
    const qsizetype colon = user_info.indexOf(u':');
    const QString user = colon < 0 ? user_info : user_info.left(colon);
    const QString password = colon < 0 ? QString() : user_info.mid(colon + 1);
    const auto hide = [&text](const QString &secret) {
        // A library may quote a part as it was given, decoded, or encoded again: for "a%40b" the
        // text is also searched for "a@b". An empty form is passed over, since replacing it would
        // put stars between all characters.
        const QString decoded = QUrl::fromPercentEncoding(secret.toUtf8());
        for (const QString &form : {secret, decoded, QString::fromLatin1(QUrl::toPercentEncoding(decoded))}) {
            if (!form.isEmpty())
                text.replace(form, QStringLiteral("***"));
        }
    };
    // The whole user-info first, then its parts where a library's text names them alone: a token may be
    // given as the user name. A short user name ("git") is a name, and hiding it would garble the text.
    text.replace(remote.left(at + 1), remote.left(start) + QStringLiteral("***@"));
    hide(user_info);
    hide(password);
    if (user.size() >= 4)
        hide(user);
    return text;
}

// The remote as it may be shown in messages: it serves both as the text and as the source of the
// login to hide.
QString shown_remote(const QString &remote)
{
    return without_secrets(remote, remote);
}

} // namespace history
