#include "ip/backup_store.h"

#include "fileio/file_io.h"
#include "fileio/folder_lock.h"
#include "fileio/folder_swap.h"
#include "ip/resource_list.h"
#include "json/json_reader.h"
#include "json/json_writer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>
#include <optional>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#endif

namespace ip {
namespace {

// A rename refused because another program holds a file (a virus scanner, a search indexer) is tried
// again this often, this far apart, before the backup gives up.
constexpr int kBusyRetries = 10;
constexpr std::chrono::milliseconds kBusyPause{100};

const QString kMarker = QStringLiteral(".velmora-set");

[[noreturn]] void fail(const QString &message)
{
    throw StoreError(message.toStdString());
}

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(QDir::current().absoluteFilePath(path));
}

QString qstring(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The names a backup writes: "ui.json" and one per resource.
QStringList backup_file_names()
{
    QStringList names{qstring(BackupStore::kConfigFile) + QStringLiteral(".json")};
    for (const std::string_view name : kUiResources)
        names << qstring(name) + QStringLiteral(".json");
    return names;
}

QFileInfoList entries_of(const QString &directory)
{
    return QDir(directory).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                         QDir::Name);
}

// A regular file, or a link to one: what a backup can carry over.
bool carries_over(const QFileInfo &entry)
{
    return entry.isFile() && entry.exists();
}

QString kind_of(const QFileInfo &entry)
{
    if (entry.isSymLink() && !entry.exists())
        return QStringLiteral("a dangling link");
    if (entry.isDir())
        return QStringLiteral("a folder");
    return QStringLiteral("not a regular file (a pipe, socket or device)");
}

// --- markers ---

enum class Role { Staging, Ready, Old };

struct Marker {
    QString transaction;
    QString state; // "staging", "complete" or "set-aside"
    std::vector<std::pair<QString, qint64>> files;
};

void write_marker(const QString &folder, const Marker &marker)
{
    json::JsonValue files(json::JsonValue::Object{});
    for (const auto &[name, size] : marker.files)
        files.set(name.toStdString(), static_cast<long long>(size));
    json::JsonValue value(json::JsonValue::Object{});
    value.set("velmora", "backup set");
    value.set("transaction", marker.transaction.toStdString());
    value.set("state", marker.state.toStdString());
    value.set("files", files);
    try {
        fileio::write_whole(folder + u'/' + kMarker, json::to_json_text(value));
    } catch (const fileio::FileError &error) {
        throw StoreError(error.what());
    }
}

std::optional<Marker> read_marker(const QString &folder)
{
    try {
        const QByteArray bytes = fileio::read_whole(folder + u'/' + kMarker, 1024 * 1024);
        const json::JsonValue value = json::parse_json(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        const json::JsonValue *tag = value.find("velmora");
        const json::JsonValue *transaction = value.find("transaction");
        const json::JsonValue *state = value.find("state");
        const json::JsonValue *files = value.find("files");
        const auto is_string = [](const json::JsonValue *member) {
            return member && member->kind() == json::JsonValue::Kind::String;
        };
        if (!is_string(tag) || tag->as_string() != "backup set" || !is_string(transaction) || !is_string(state) ||
            !files || !files->is_object())
            return std::nullopt;
        Marker marker{QString::fromStdString(transaction->as_string()), QString::fromStdString(state->as_string()),
                      {}};
        for (const auto &[name, size] : files->as_object()) {
            if (size.kind() != json::JsonValue::Kind::Integer)
                return std::nullopt;
            marker.files.emplace_back(QString::fromStdString(name),
                                      QByteArray::fromStdString(size.integer_digits()).toLongLong());
        }
        return marker;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// A complete set: every file its marker lists is there, whole.
bool whole(const QString &folder, const Marker &marker)
{
    if (marker.state != QStringLiteral("complete"))
        return false;
    return std::all_of(marker.files.begin(), marker.files.end(), [&](const auto &file) {
        const QFileInfo info(folder + u'/' + file.first);
        return info.isFile() && info.size() == file.second;
    });
}

// --- the steps of a swap, through the file system the store was given ---

void rename_step(const StoreFileSystem &fs, const QString &from, const QString &to)
{
    for (int attempt = 0;; ++attempt) {
        switch (fs.rename(from, to)) {
        case StoreFileSystem::Step::Done: return;
        case StoreFileSystem::Step::Busy:
            if (attempt < kBusyRetries) {
                QThread::msleep(static_cast<unsigned long>(kBusyPause.count()));
                continue;
            }
            fail(QStringLiteral("cannot rename \"%1\" to \"%2\": another program holds it")
                     .arg(shown(from), shown(to)));
        case StoreFileSystem::Step::Failed:
            fail(QStringLiteral("cannot rename \"%1\" to \"%2\"").arg(shown(from), shown(to)));
        }
    }
}

void remove_step(const StoreFileSystem &fs, const QString &path)
{
    for (int attempt = 0;; ++attempt) {
        const StoreFileSystem::Step step = fs.remove(path);
        if (step == StoreFileSystem::Step::Done)
            return;
        if (step == StoreFileSystem::Step::Busy && attempt < kBusyRetries) {
            QThread::msleep(static_cast<unsigned long>(kBusyPause.count()));
            continue;
        }
        fail(QStringLiteral("cannot remove \"%1\"").arg(shown(path)));
    }
}

void remove_contents(const StoreFileSystem &fs, const QString &folder, const QString &except = QString())
{
    for (const QFileInfo &entry : entries_of(folder)) {
        if (entry.fileName() == except)
            continue;
        if (entry.isDir() && !entry.isSymLink())
            remove_contents(fs, entry.filePath());
        remove_step(fs, entry.filePath());
    }
}

// Removes a folder the tool made; the marker goes last, so that a removal cut short still carries it and
// is finished by the next recover().
void remove_ours(const StoreFileSystem &fs, const QString &folder)
{
    remove_contents(fs, folder, kMarker);
    if (QFileInfo::exists(folder + u'/' + kMarker) || QFileInfo(folder + u'/' + kMarker).isSymLink())
        remove_step(fs, folder + u'/' + kMarker);
    remove_step(fs, folder);
}

void remove_marker(const StoreFileSystem &fs, const QString &folder)
{
    if (QFileInfo(folder + u'/' + kMarker).isFile())
        remove_step(fs, folder + u'/' + kMarker);
}

QString new_transaction_id()
{
    const quint64 value = QRandomGenerator::system()->generate64();
    return QStringLiteral("%1").arg(value, 16, 16, QLatin1Char('0'));
}

const QRegularExpression &leftover_pattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"(^(.*)\.(staging|ready|old)(?:-([0-9a-f]{16}))?$)"));
    return pattern;
}

// A transaction's folder beside a directory, named by its id.
const QRegularExpression &transaction_pattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"(^(.+)\.(staging|ready|old)-[0-9a-f]{16}$)"));
    return pattern;
}

void sync(const QString &directory)
{
    try {
        fileio::sync_directory(directory);
    } catch (const fileio::FileError &error) {
        throw StoreError(error.what());
    }
}

QString parent_of(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

std::filesystem::path native_path(const QString &path)
{
#ifdef _WIN32
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

// Gives `to` the very file `from` is, as a second name for it, when `from` is a plain regular file (not a
// link) and the file system can. Files are never changed in place, so the two sets can share it; the
// file keeps its modification time, and whatever keeps track of the files by it (a history's index)
// sees it unchanged.
bool share_file(const QString &from, const QString &to)
{
    const QFileInfo info(from);
    if (!info.isFile() || info.isSymLink())
        return false;
    std::error_code error;
    std::filesystem::create_hard_link(native_path(from), native_path(to), error);
    return !error;
}

// Whether the file holds exactly these bytes.
bool holds(const QString &path, const std::string &bytes)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.size() != static_cast<qint64>(bytes.size()))
        return false;
    try {
        const QByteArray old = fileio::read_whole(path, BackupStore::kMaxFileBytes);
        return std::string_view(old.constData(), static_cast<std::size_t>(old.size())) == bytes;
    } catch (const fileio::FileError &) {
        return false;
    }
}

#ifdef _WIN32
// The form of a path that Windows takes past 260 characters, as Qt's own file calls use it.
QString long_path(const QString &path)
{
    const QString native = QDir::toNativeSeparators(QDir::cleanPath(QDir(path).absolutePath()));
    if (native.startsWith(QStringLiteral("\\\\?\\")))
        return native;
    if (native.startsWith(QStringLiteral("\\\\")))
        return QStringLiteral("\\\\?\\UNC\\") + native.mid(2);
    return QStringLiteral("\\\\?\\") + native;
}
#endif

} // namespace

// --- the real file system ---

StoreFileSystem::Step StoreFileSystem::rename(const QString &from, const QString &to) const
{
#ifdef _WIN32
    // Written through, so that the new name is on disk when it returns.
    if (MoveFileExW(reinterpret_cast<const wchar_t *>(long_path(from).utf16()),
                    reinterpret_cast<const wchar_t *>(long_path(to).utf16()), MOVEFILE_WRITE_THROUGH))
        return Step::Done;
    const DWORD error = GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED
               ? Step::Busy
               : Step::Failed;
#else
    if (QFileInfo::exists(to) || QFileInfo(to).isSymLink())
        return Step::Failed;
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return Step::Done;
    return errno == EBUSY ? Step::Busy : Step::Failed;
#endif
}

bool StoreFileSystem::names_case_sensitive(const QString &folder) const
{
    // Asked of the file system itself: NTFS and most macOS volumes ignore case, some Linux folders do too.
    const QFileInfo info(folder);
    const QString name = info.fileName();
    QString swapped = name;
    for (QChar &c : swapped)
        c = c.isUpper() ? c.toLower() : c.toUpper();
    if (swapped == name)
        return fileio::path_case() == Qt::CaseSensitive;
    const QFileInfo other(info.absolutePath() + u'/' + swapped);
    if (!info.exists())
        return fileio::path_case() == Qt::CaseSensitive;
    return !other.exists() || other.canonicalFilePath() != info.canonicalFilePath();
}

StoreFileSystem::Step StoreFileSystem::remove(const QString &path) const
{
    const QFileInfo info(path);
    const bool removed = info.isDir() && !info.isSymLink() ? QDir().rmdir(path) : QFile::remove(path);
    if (removed)
        return Step::Done;
#ifdef _WIN32
    const DWORD error = GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED
               ? Step::Busy
               : Step::Failed;
#else
    return Step::Failed;
#endif
}

// --- the store ---

QStringList BackupStore::transient_patterns()
{
    return {QStringLiteral("*.lock"),      QStringLiteral("*.lock.*"), QStringLiteral("*.staging-*"),
            QStringLiteral("*.ready-*"),   QStringLiteral("*.old-*"),  kMarker};
}

bool BackupStore::is_transient(const QString &name)
{
    static const QList<QRegularExpression> patterns = [] {
        QList<QRegularExpression> compiled;
        for (const QString &pattern : transient_patterns())
            compiled << QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern),
                                           QRegularExpression::CaseInsensitiveOption);
        return compiled;
    }();
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const QRegularExpression &pattern) { return pattern.match(name).hasMatch(); });
}

QString BackupStore::transaction_owner(const QString &name)
{
    const QRegularExpressionMatch match = transaction_pattern().match(name);
    return match.hasMatch() ? match.captured(1) : QString();
}

BackupStore::BackupStore(const QString &directory, std::shared_ptr<const StoreFileSystem> file_system)
    : m_file_system(file_system ? std::move(file_system) : std::make_shared<const StoreFileSystem>()),
      m_directory(QDir::cleanPath(directory))
{
}

QString BackupStore::file_path(std::string_view name) const
{
    return m_directory + u'/' + qstring(name) + QStringLiteral(".json");
}

QString BackupStore::resolved_directory() const
{
    return fileio::resolved_folder(m_directory);
}

bool BackupStore::backup_present() const
{
    return file_exists(kConfigFile);
}

bool BackupStore::file_exists(std::string_view name) const
{
    return QFileInfo(file_path(name)).isFile();
}

void BackupStore::ensure_directory() const
{
    if (QFileInfo(m_directory).isDir())
        return;
    if (!QDir().mkpath(resolved_directory()))
        fail(QStringLiteral("cannot create the backup directory \"%1\"").arg(shown(m_directory)));
}

void BackupStore::write_file(std::string_view name, const json::JsonValue &value) const
{
    try {
        fileio::write_whole(file_path(name), json::to_json_text(value));
    } catch (const fileio::FileError &error) {
        throw StoreError(error.what());
    }
}

json::JsonValue BackupStore::read_file(std::string_view name) const
{
    const QString path = file_path(name);
    QByteArray bytes;
    try {
        bytes = fileio::read_whole(path, kMaxFileBytes);
    } catch (const fileio::FileError &error) {
        throw StoreError(error.what());
    }
    try {
        return json::parse_json(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    } catch (const json::JsonError &error) {
        fail(QStringLiteral("\"%1\" is not a valid backup file: %2")
                 .arg(QDir::toNativeSeparators(path), QString::fromUtf8(error.what())));
    }
}

void BackupStore::wipe(const StoreLock &) const
{
    refuse_enclosing_working_directory();
    const QFileInfo info(m_directory);
    if (!info.isDir())
        fail(QStringLiteral("there is no backup directory \"%1\" to clear").arg(shown(m_directory)));
    // Through a link, the folder it points to is emptied; the link stays.
    try {
        remove_contents(*m_file_system, resolved_directory());
    } catch (const StoreError &) {
        fail(QStringLiteral("cannot remove everything in \"%1\"").arg(shown(m_directory)));
    }
}

void BackupStore::refuse_enclosing_working_directory() const
{
    const QString directory = resolved_directory();
    const QString working = QDir::current().canonicalPath();
    if (working.compare(directory, fileio::path_case()) == 0 ||
        working.startsWith(directory.endsWith(u'/') ? directory : directory + u'/', fileio::path_case()))
        fail(QStringLiteral("the backup directory \"%1\" is the working directory or holds it")
                 .arg(QDir::toNativeSeparators(directory)));
}

QString BackupStore::first_foreign_entry() const
{
    const QStringList own = backup_file_names();
    for (const QFileInfo &entry : entries_of(m_directory)) {
        const bool backup_file = own.contains(entry.fileName(), fileio::path_case()) && carries_over(entry);
        if (!backup_file && entry.fileName() != kMarker)
            return entry.fileName();
    }
    return QString();
}

QStringList BackupStore::recover(const StoreLock &) const
{
    const QString directory = resolved_directory();
    const QString parent = parent_of(directory);
    const QString base = QFileInfo(directory).fileName();
    const StoreFileSystem &fs = *m_file_system;

    struct Leftover {
        QString path;
        Role role;
        std::optional<Marker> marker;
    };
    std::vector<Leftover> ours;
    QStringList notes;
    for (const QFileInfo &entry : entries_of(parent)) {
        const QRegularExpressionMatch match = leftover_pattern().match(entry.fileName());
        if (!match.hasMatch() || match.captured(1).compare(base, fileio::path_case()) != 0)
            continue;
        const QString kind = match.captured(2);
        const Role role = kind == QStringLiteral("staging") ? Role::Staging
                          : kind == QStringLiteral("ready") ? Role::Ready
                                                            : Role::Old;
        std::optional<Marker> marker;
        if (entry.isDir() && !entry.isSymLink() && !match.captured(3).isEmpty())
            marker = read_marker(entry.filePath());
        const bool matches =
            marker && marker->transaction == match.captured(3) &&
            (role == Role::Staging ? (marker->state == QStringLiteral("staging") ||
                                      marker->state == QStringLiteral("complete"))
             : role == Role::Ready ? marker->state == QStringLiteral("complete")
                                   : marker->state == QStringLiteral("set-aside"));
        // A folder of ours whose removal was cut short after its marker went: nothing in it to lose.
        if (!matches && !match.captured(3).isEmpty() && entry.isDir() && !entry.isSymLink() &&
            entries_of(entry.filePath()).isEmpty()) {
            remove_step(fs, entry.filePath());
            continue;
        }
        if (!matches) {
            notes << QCoreApplication::translate("store", "left alone: \"%1\" was not made by a backup of this tool")
                         .arg(QDir::toNativeSeparators(entry.filePath()));
            continue;
        }
        ours.push_back({entry.filePath(), role, marker});
    }

    if (!QFileInfo(directory).isDir()) {
        // Killed in the middle of a swap: the new set goes in if it is whole, else the old one goes back.
        auto chosen = std::find_if(ours.begin(), ours.end(), [](const Leftover &leftover) {
            return leftover.role == Role::Ready && whole(leftover.path, *leftover.marker);
        });
        if (chosen == ours.end())
            chosen = std::find_if(ours.begin(), ours.end(),
                                  [](const Leftover &leftover) { return leftover.role == Role::Old; });
        if (chosen != ours.end()) {
            rename_step(fs, chosen->path, directory);
            ours.erase(chosen);
        }
    }
    if (QFileInfo(directory).isDir())
        remove_marker(fs, directory);
    for (const Leftover &leftover : ours)
        remove_ours(fs, leftover.path);
    return notes;
}

// --- the lock ---

StoreLock::StoreLock(const BackupStore &store, Purpose purpose, std::chrono::milliseconds wait,
                     const std::function<void()> &while_waiting)
try : m_lock(store.directory(), purpose, wait, while_waiting) {
} catch (const fileio::FolderBusy &busy) {
    throw StoreBusy(busy.what(), busy.holder());
} catch (const fileio::FileError &error) {
    throw StoreError(error.what());
}

// --- the transaction ---

BackupTransaction::BackupTransaction(const BackupStore &store, const StoreLock &, Mode mode)
    : m_store(store), m_mode(mode), m_id(new_transaction_id()), m_directory(store.resolved_directory()),
      m_staging(m_directory + QStringLiteral(".staging-") + m_id),
      m_ready(m_directory + QStringLiteral(".ready-") + m_id), m_old(m_directory + QStringLiteral(".old-") + m_id)
{
    m_store.refuse_enclosing_working_directory();
    for (const QFileInfo &entry : entries_of(m_directory)) {
        if (entry.fileName() != kMarker && !carries_over(entry))
            fail(QStringLiteral("the backup directory holds \"%1\", which is %2; a backup carries over regular "
                                "files only")
                     .arg(QDir::toNativeSeparators(entry.filePath()), kind_of(entry)));
    }
    if (!QDir().mkpath(m_staging))
        fail(QStringLiteral("cannot create \"%1\"").arg(shown(m_staging)));
    // Claimed at once, so that a staging folder left by a kill is known to be ours and removed.
    write_marker(m_staging, Marker{m_id, QStringLiteral("staging"), {}});
}

BackupTransaction::~BackupTransaction()
{
    if (m_committed)
        return;
    const StoreFileSystem &fs = *m_store.m_file_system;
    try {
        if (QFileInfo(m_staging).isDir())
            remove_ours(fs, m_staging);
        if (QFileInfo(m_ready).isDir())
            remove_ours(fs, m_ready);
    } catch (const StoreError &) {
        // Left for the next recover(), which knows them by their markers; the directory was never touched.
    }
}

void BackupTransaction::write_file(std::string_view name, const json::JsonValue &value)
{
    write_text(name, json::to_json_text(value));
}

void BackupTransaction::write_text(std::string_view name, const std::string &text)
{
    const QString file = qstring(name) + QStringLiteral(".json");
    // Every reader refuses a file over the limit, so a set holding one would be a backup that cannot be
    // applied: it never takes the earlier one's place.
    if (static_cast<qint64>(text.size()) > BackupStore::kMaxFileBytes)
        fail(QStringLiteral(
                 "%1 would be %2 bytes, more than the %3 MB a backup file may hold; the earlier backup is kept")
                 .arg(file, QString::number(static_cast<qint64>(text.size())),
                      QString::number(BackupStore::kMaxFileBytes / (1024 * 1024))));
    const QString old = m_directory + u'/' + file;
    try {
        // A file that did not change is the old file itself, not a copy: nothing to write and sync.
        if (!(holds(old, text) && share_file(old, m_staging + u'/' + file)))
            fileio::write_whole(m_staging + u'/' + file, text);
    } catch (const fileio::FileError &error) {
        throw StoreError(error.what());
    }
    if (!m_written.contains(file))
        m_written << file;
}

QStringList BackupTransaction::commit()
{
    const StoreFileSystem &fs = *m_store.m_file_system;
    const bool had_directory = QFileInfo(m_directory).isDir();
    // Where the file system ignores case, an old "UI.json" is the file that "ui.json" just replaced.
    const Qt::CaseSensitivity names = had_directory && !fs.names_case_sensitive(m_directory) ? Qt::CaseInsensitive
                                                                                             : Qt::CaseSensitive;

    // The old backup's other files come along: shared where the file system can, else each copy written
    // whole and synced like a new file.
    if (had_directory && m_mode == Mode::CarryOver) {
        for (const QFileInfo &entry : entries_of(m_directory)) {
            if (entry.fileName() == kMarker || m_written.contains(entry.fileName(), names))
                continue;
            if (!carries_over(entry))
                fail(QStringLiteral("the backup directory holds \"%1\", which is %2")
                         .arg(QDir::toNativeSeparators(entry.filePath()), kind_of(entry)));
            try {
                const QString copy = m_staging + u'/' + entry.fileName();
                if (!share_file(entry.filePath(), copy))
                    fileio::write_whole(copy,
                                        fileio::read_whole(entry.filePath(), BackupStore::kMaxFileBytes).toStdString());
            } catch (const fileio::FileError &error) {
                throw StoreError(error.what());
            }
        }
    }
    Marker complete{m_id, QStringLiteral("complete"), {}};
    for (const QFileInfo &entry : entries_of(m_staging)) {
        if (entry.fileName() != kMarker)
            complete.files.emplace_back(entry.fileName(), entry.size());
    }
    // Written last: from here on the folder is known to hold the whole new set.
    write_marker(m_staging, complete);
    sync(m_staging);

    // The swap. Neither platform can replace a directory in one step (Windows cannot rename over an
    // existing one at all), so it takes three renames, each atomic, and recover() finishes or undoes it:
    //  1. staging -> ready. Killed before: staging is incomplete; recover() removes it and the directory
    //     still holds the whole old set. Killed after: ready holds the whole new set, the directory the
    //     whole old set; recover() keeps the directory and removes ready.
    //  2. directory -> old, after a "set-aside" marker naming this transaction has been put in it. Killed
    //     after: there is no directory for a moment; recover() renames ready into place if its marker
    //     says it is whole, else old goes back.
    //  3. ready -> directory. Killed after: the directory holds the whole new set; recover() removes old,
    //     whose marker goes last, so a removal cut short is finished later.
    // Every folder recover() acts on carries a marker naming this transaction; nothing else is touched.
    rename_step(fs, m_staging, m_ready);
    fileio::FolderSwap swap(m_directory, m_old,
                            [&fs](const QString &from, const QString &to) { rename_step(fs, from, to); });
    if (had_directory) {
        std::vector<std::pair<QString, qint64>> old_files;
        for (const QFileInfo &entry : entries_of(m_directory))
            old_files.emplace_back(entry.fileName(), entry.size());
        write_marker(m_directory, Marker{m_id, QStringLiteral("set-aside"), old_files});
        try {
            swap.set_aside();
        } catch (const StoreError &) {
            // Something holds the directory: nothing has changed but the marker, and the new set is dropped.
            remove_marker(fs, m_directory);
            throw;
        }
    }
    try {
        swap.put_in_place(m_ready);
    } catch (const StoreError &) {
        // The old set is back in place (or, were that refused too, left for recover() to put back).
        remove_marker(fs, m_directory);
        throw;
    }
    m_committed = true;
    // The new set is in place, so the backup is made whatever follows; the names in the folder above are
    // put on disk before anyone is told so.
    QStringList warnings;
    const auto tidy = [&](const auto &step) {
        try {
            step();
        } catch (const StoreError &error) {
            if (warnings.isEmpty()) // one line says it; the next backup finishes every step
                warnings << QCoreApplication::translate("store", "the backup is in place, but %1; the next backup finishes it")
                            .arg(QString::fromUtf8(error.what()));
        }
    };
    tidy([&] { sync(parent_of(m_directory)); });
    tidy([&] { remove_marker(fs, m_directory); });
    if (had_directory)
        tidy([&] { remove_ours(fs, m_old); });
    return warnings;
}

} // namespace ip
