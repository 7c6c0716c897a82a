#include "history/backup_history.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QCoreApplication>
#include <QUrl>

#include <git2.h>

#include <algorithm>
#include <mutex>
#include <utility>

namespace history {
namespace {

// What a run leaves in the repository while it writes into the tree.
constexpr const char *kRunMarker = "velmora-run";
// How many changed files a leftover version's message names before it only counts the rest.
constexpr int kListedChanges = 50;

// What a backup keeps beside a terminal's folder, or in it, only for a moment: never part of a version.
constexpr const char *kExcluded = "# velmora-cli: what a backup keeps beside or in a terminal's folder for a moment\n"
                                  "*.lock\n"
                                  "*.lock.*\n"
                                  "*.staging-*\n"
                                  "*.ready-*\n"
                                  "*.old-*\n"
                                  ".velmora-set\n";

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

void initialise()
{
    static std::once_flag once;
    std::call_once(once, [] {
        git_libgit2_init();
        // Objects, the index and the branch are put on disk before a version is reported made.
        git_libgit2_opts(GIT_OPT_ENABLE_FSYNC_GITDIR, 1);
    });
}

QByteArray path_bytes(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath()).toUtf8();
}

QString oid_text(const git_oid &oid)
{
    char text[GIT_OID_HEXSZ + 1];
    git_oid_tostr(text, sizeof text, &oid);
    return QString::fromLatin1(text);
}

QString git_dir(git_repository *repository)
{
    return QString::fromUtf8(git_repository_path(repository));
}

Commit lookup_commit(git_repository *repository, const git_oid &id)
{
    git_commit *commit = nullptr;
    check(git_commit_lookup(&commit, repository, &id), QStringLiteral("cannot read a version"));
    return Commit(commit);
}

Tree tree_of(const git_commit *commit)
{
    git_tree *tree = nullptr;
    check(git_commit_tree(&tree, commit), QStringLiteral("cannot read a version's files"));
    return Tree(tree);
}

std::optional<git_oid> head_id(git_repository *repository)
{
    git_oid id;
    const int result = git_reference_name_to_id(&id, repository, "HEAD");
    if (result == GIT_ENOTFOUND || result == GIT_EUNBORNBRANCH)
        return std::nullopt;
    check(result, QStringLiteral("cannot read the latest version"));
    return id;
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

// Each file's blob id in a folder's tree, by name.
std::map<QString, git_oid> files_of(git_repository *repository, const std::optional<git_oid> &folder)
{
    std::map<QString, git_oid> files;
    if (!folder)
        return files;
    git_tree *raw = nullptr;
    check(git_tree_lookup(&raw, repository, &*folder), QStringLiteral("cannot read a folder of a version"));
    const Tree tree(raw);
    for (std::size_t i = 0; i < git_tree_entrycount(tree.get()); ++i) {
        const git_tree_entry *entry = git_tree_entry_byindex(tree.get(), i);
        if (git_tree_entry_type(entry) == GIT_OBJECT_BLOB)
            files.emplace(QString::fromUtf8(git_tree_entry_name(entry)), *git_tree_entry_id(entry));
    }
    return files;
}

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
    std::sort(changes.begin(), changes.end(), [](const FileChange &a, const FileChange &b) { return a.file < b.file; });
    return changes;
}

Version version_of(const git_commit *commit)
{
    Version version;
    version.id = oid_text(*git_commit_id(commit));
    git_buf buffer = GIT_BUF_INIT;
    if (git_object_short_id(&buffer, reinterpret_cast<const git_object *>(commit)) == 0)
        version.short_id = QString::fromLatin1(buffer.ptr, static_cast<qsizetype>(buffer.size));
    else
        version.short_id = version.id.left(7);
    git_buf_dispose(&buffer);
    const int offset = git_commit_time_offset(commit); // minutes
    version.time = QDateTime::fromSecsSinceEpoch(git_commit_time(commit), Qt::OffsetFromUTC, offset * 60);
    const char *summary = git_commit_summary(const_cast<git_commit *>(commit));
    version.summary = summary ? QString::fromUtf8(summary) : QString();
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

void write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush())
        throw HistoryError(QStringLiteral("cannot write \"%1\": %2")
                               .arg(QDir::toNativeSeparators(path), file.errorString())
                               .toStdString());
}

// Settings every repository of ours needs whatever the user's own configuration says: files are stored
// byte for byte (no line-end conversion), unchanged files are known by their size and modification time,
// and the moment-only files are never committed.
void configure(git_repository *repository)
{
    git_config *raw = nullptr;
    check(git_repository_config(&raw, repository), QStringLiteral("cannot read the repository's settings"));
    const Config config(raw);
    check(git_config_set_bool(config.get(), "core.autocrlf", 0), QStringLiteral("cannot set core.autocrlf"));
    // A backup keeps an unchanged file as the same file under a second name, which changes its ctime but
    // not its content or modification time: it must not be read again to be known unchanged.
    check(git_config_set_bool(config.get(), "core.trustctime", 0), QStringLiteral("cannot set core.trustctime"));
    const QString info = git_dir(repository) + QStringLiteral("info");
    QDir().mkpath(info);
    QFile exclude(info + QStringLiteral("/exclude"));
    QByteArray current;
    if (exclude.open(QIODevice::ReadOnly))
        current = exclude.readAll();
    exclude.close();
    if (!current.contains(kExcluded)) {
        if (!current.isEmpty() && !current.endsWith('\n'))
            current += '\n';
        write_file(exclude.fileName(), current + kExcluded);
    }
}

} // namespace

QString word_for(FileChange::Kind kind)
{
    switch (kind) {
    case FileChange::Kind::Added: return QStringLiteral("added");
    case FileChange::Kind::Changed: return QStringLiteral("changed");
    case FileChange::Kind::Removed: return QStringLiteral("removed");
    }
    return {};
}

struct BackupHistory::Staged {
    git_oid tree;
    std::optional<git_oid> head;
    bool changed;
};

BackupHistory::BackupHistory(git_repository *repository, QString root)
    : m_repository(repository), m_root(std::move(root))
{
}

BackupHistory::BackupHistory(BackupHistory &&other) noexcept
    : m_repository(std::exchange(other.m_repository, nullptr)), m_root(std::move(other.m_root))
{
}

BackupHistory &BackupHistory::operator=(BackupHistory &&other) noexcept
{
    std::swap(m_repository, other.m_repository);
    std::swap(m_root, other.m_root);
    return *this;
}

BackupHistory::~BackupHistory()
{
    git_repository_free(m_repository);
}

BackupHistory BackupHistory::open(const QString &root)
{
    initialise();
    git_repository *repository = nullptr;
    const QByteArray path = path_bytes(root);
    const QString shown = QDir::toNativeSeparators(root);
    if (git_repository_open_ext(&repository, path.constData(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0)
        throw NotAHistory(QStringLiteral("\"%1\" holds no backup history (it is not a git repository)")
                              .arg(shown)
                              .toStdString());
    BackupHistory history(repository, root);
    if (git_repository_is_bare(repository))
        throw NotAHistory(QStringLiteral("\"%1\" is a bare repository, not a fleet's backups").arg(shown).toStdString());
    return history;
}

BackupHistory BackupHistory::open_or_create(const QString &root)
{
    initialise();
    git_repository *repository = nullptr;
    const QByteArray path = path_bytes(root);
    if (git_repository_open_ext(&repository, path.constData(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0) {
        git_repository_init_options options = GIT_REPOSITORY_INIT_OPTIONS_INIT;
        options.flags = GIT_REPOSITORY_INIT_MKPATH | GIT_REPOSITORY_INIT_NO_REINIT;
        options.initial_head = "main";
        check(git_repository_init_ext(&repository, path.constData(), &options),
              QStringLiteral("cannot make \"%1\" a repository").arg(QDir::toNativeSeparators(root)));
    }
    BackupHistory history(repository, root);
    if (git_repository_is_bare(repository))
        throw NotAHistory(QStringLiteral("\"%1\" is a bare repository, not a fleet's backups")
                              .arg(QDir::toNativeSeparators(root))
                              .toStdString());
    configure(repository);
    return history;
}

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
    QDirIterator refs(dir + QStringLiteral("refs"), {QStringLiteral("*.lock")}, QDir::Files | QDir::Hidden,
                      QDirIterator::Subdirectories);
    while (refs.hasNext())
        remove(refs.next());
    return removed;
}

// Puts the tree as it is into the index (new, changed and removed files alike) and writes the index.
BackupHistory::Staged BackupHistory::stage() const
{
    git_index *raw = nullptr;
    check(git_repository_index(&raw, m_repository), QStringLiteral("cannot read the index"));
    const Index index(raw);
    check(git_index_read(index.get(), 1), QStringLiteral("cannot read the index"));
    char everything[] = "*";
    char *patterns[] = {everything};
    const git_strarray pathspec{patterns, 1};
    check(git_index_add_all(index.get(), &pathspec, GIT_INDEX_ADD_DEFAULT, nullptr, nullptr),
          QStringLiteral("cannot add the backups to the index"));
    check(git_index_update_all(index.get(), &pathspec, nullptr, nullptr),
          QStringLiteral("cannot add the backups to the index"));
    Staged staged{};
    check(git_index_write_tree(&staged.tree, index.get()), QStringLiteral("cannot write the version's files"));
    check(git_index_write(index.get()), QStringLiteral("cannot write the index"));
    staged.head = head_id(m_repository);
    if (staged.head) {
        const Commit head = lookup_commit(m_repository, *staged.head);
        staged.changed = !git_oid_equal(git_commit_tree_id(head.get()), &staged.tree);
    } else {
        staged.changed = git_index_entrycount(index.get()) > 0;
    }
    return staged;
}

std::optional<Version> BackupHistory::commit_if_changed(const QString &message, bool list_changes) const
{
    const Staged staged = stage();
    if (!staged.changed)
        return std::nullopt;
    git_tree *raw_tree = nullptr;
    check(git_tree_lookup(&raw_tree, m_repository, &staged.tree), QStringLiteral("cannot read the new version"));
    const Tree tree(raw_tree);
    Commit parent;
    if (staged.head)
        parent = lookup_commit(m_repository, *staged.head);

    QString text = message;
    if (list_changes) {
        Tree parent_tree;
        if (parent)
            parent_tree = tree_of(parent.get());
        git_diff *raw_diff = nullptr;
        check(git_diff_tree_to_tree(&raw_diff, m_repository, parent_tree.get(), tree.get(), nullptr),
              QStringLiteral("cannot compare with the last version"));
        const Diff diff(raw_diff);
        const auto count = static_cast<int>(git_diff_num_deltas(diff.get()));
        text += u'\n';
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
    if (!text.endsWith(u'\n'))
        text += u'\n';

    const Signature author = signature(m_repository);
    const git_commit *parents[] = {parent.get()};
    git_oid id;
    check(git_commit_create(&id, m_repository, "HEAD", author.get(), author.get(), nullptr,
                            text.toUtf8().constData(), tree.get(), parent ? 1 : 0, parents),
          QStringLiteral("cannot make a version"));
    return version_of(lookup_commit(m_repository, id).get());
}

std::optional<Version> BackupHistory::commit_leftovers() const
{
    const QString marker = git_dir(m_repository) + QLatin1String(kRunMarker);
    QString message;
    if (QFileInfo::exists(marker))
        message = QStringLiteral("backup interrupted: what it finished, kept by the next run");
    else if (!head_id(m_repository))
        message = QStringLiteral("backups as found when the history began");
    else
        message = QStringLiteral("changed outside velmora-cli");
    std::optional<Version> made = commit_if_changed(message, true);
    QFile::remove(marker);
    return made;
}

void BackupHistory::begin_run() const
{
    write_file(git_dir(m_repository) + QLatin1String(kRunMarker),
               QByteArray::number(QCoreApplication::applicationPid()) + '\n');
}

std::optional<Version> BackupHistory::commit_run(const QString &message) const
{
    std::optional<Version> made = commit_if_changed(message, false);
    QFile::remove(git_dir(m_repository) + QLatin1String(kRunMarker));
    return made;
}

std::vector<Version> BackupHistory::versions(const QString &folder) const
{
    std::vector<Version> versions;
    if (!head_id(m_repository))
        return versions;
    git_revwalk *raw = nullptr;
    check(git_revwalk_new(&raw, m_repository), QStringLiteral("cannot list the versions"));
    const Walk walk(raw);
    git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME);
    check(git_revwalk_push_head(walk.get()), QStringLiteral("cannot list the versions"));
    git_revwalk_simplify_first_parent(walk.get());
    const QByteArray path = folder.toUtf8();
    git_oid id;
    while (git_revwalk_next(&id, walk.get()) == 0) {
        const Commit commit = lookup_commit(m_repository, id);
        if (folder.isEmpty()) {
            versions.push_back(version_of(commit.get()));
            continue;
        }
        // A folder's tree id changes exactly when one of its files does.
        const std::optional<git_oid> now = folder_id(tree_of(commit.get()).get(), path);
        std::optional<git_oid> before;
        if (git_commit_parentcount(commit.get()) > 0)
            before = folder_id(tree_of(lookup_commit(m_repository, *git_commit_parent_id(commit.get(), 0)).get()).get(),
                               path);
        if (now.has_value() == before.has_value() && (!now || git_oid_equal(&*now, &*before)))
            continue;
        Version version = version_of(commit.get());
        version.changes = changes_between(files_of(m_repository, before), files_of(m_repository, now));
        versions.push_back(std::move(version));
    }
    return versions;
}

Version BackupHistory::resolve(const QString &revision) const
{
    git_object *raw = nullptr;
    const QString unknown = QStringLiteral("\"%1\" names no version in \"%2\"")
                                .arg(revision, QDir::toNativeSeparators(m_root));
    // An option-like text is never handed to the revision parser.
    if (revision.isEmpty() || revision.startsWith(u'-') ||
        git_revparse_single(&raw, m_repository, revision.toUtf8().constData()) < 0)
        throw UnknownVersion(unknown.toStdString());
    const Object object(raw);
    git_object *peeled = nullptr;
    if (git_object_peel(&peeled, object.get(), GIT_OBJECT_COMMIT) < 0)
        throw UnknownVersion(unknown.toStdString());
    const Object commit(peeled);
    return version_of(reinterpret_cast<const git_commit *>(commit.get()));
}

std::optional<std::map<QString, QByteArray>> BackupHistory::folder_at(const QString &id, const QString &folder,
                                                                      qint64 max_bytes) const
{
    git_oid oid;
    check(git_oid_fromstr(&oid, id.toLatin1().constData()), QStringLiteral("not a version id"));
    const Tree tree = tree_of(lookup_commit(m_repository, oid).get());
    const std::optional<git_oid> folder_tree = folder_id(tree.get(), folder.toUtf8());
    if (!folder_tree)
        return std::nullopt;
    std::map<QString, QByteArray> files;
    for (const auto &[name, blob_id] : files_of(m_repository, folder_tree)) {
        git_blob *raw = nullptr;
        check(git_blob_lookup(&raw, m_repository, &blob_id), QStringLiteral("cannot read %1/%2").arg(folder, name));
        const Blob blob(raw);
        const auto size = static_cast<qint64>(git_blob_rawsize(blob.get()));
        if (size > max_bytes)
            throw HistoryError(QStringLiteral("%1/%2 at %3 holds %4 bytes, more than the limit of %5")
                                   .arg(folder, name, id.left(7))
                                   .arg(size)
                                   .arg(max_bytes)
                                   .toStdString());
        files.emplace(name, QByteArray(static_cast<const char *>(git_blob_rawcontent(blob.get())),
                                       static_cast<qsizetype>(size)));
    }
    return files;
}

namespace {

struct PushResult {
    QStringList rejected;
};

int on_update(const char *reference, const char *status, void *data)
{
    if (status)
        static_cast<PushResult *>(data)->rejected
            << QStringLiteral("%1 (%2)").arg(QString::fromUtf8(reference), QString::fromUtf8(status));
    return 0;
}

// A remote named by a path is handed over absolute, so that it does not depend on how the library reads
// relative paths; anything else (a URL, host:path) as it was given.
QString remote_location(const QString &remote)
{
    if (remote.contains(QStringLiteral("://")))
        return remote;
    const QFileInfo info(remote);
    if (info.exists())
        return QDir::cleanPath(info.absoluteFilePath());
    return remote;
}

} // namespace

void BackupHistory::push(const QString &remote) const
{
    const QString shown = shown_remote(remote);
    if (!head_id(m_repository))
        throw HistoryError(QStringLiteral("nothing to push to %1: the history has no version yet").arg(shown).toStdString());
    const bool path = !remote.contains(QStringLiteral("://")) &&
                      (QDir::isAbsolutePath(remote) || !remote.contains(u':'));
    if (path && !QFileInfo::exists(remote))
        throw HistoryError(QStringLiteral("cannot push to %1: there is no repository there").arg(shown).toStdString());
    git_remote *raw = nullptr;
    if (git_remote_create_anonymous(&raw, m_repository, remote_location(remote).toUtf8().constData()) < 0)
        throw HistoryError(QStringLiteral("cannot push to %1: %2").arg(shown, last_error()).toStdString());
    const Remote handle(raw);
    PushResult result;
    git_push_options options = GIT_PUSH_OPTIONS_INIT;
    options.callbacks.push_update_reference = on_update;
    options.callbacks.payload = &result;
    char refspec[] = "refs/heads/main:refs/heads/main";
    char *refspecs[] = {refspec};
    const git_strarray list{refspecs, 1};
    if (git_remote_push(handle.get(), &list, &options) < 0)
        throw HistoryError(QStringLiteral("cannot push to %1: %2").arg(shown, last_error()).toStdString());
    if (!result.rejected.isEmpty())
        throw HistoryError(QStringLiteral("%1 refused the push: %2").arg(shown, result.rejected.join(QStringLiteral(", ")))
                               .toStdString());
}

QString shown_remote(const QString &remote)
{
    if (!remote.contains(QStringLiteral("://")))
        return remote;
    QUrl url(remote);
    if (!url.isValid() || url.password().isEmpty())
        return remote;
    url.setPassword(QStringLiteral("***"));
    return url.toString();
}

} // namespace history
