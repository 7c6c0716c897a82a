#include "ip/backup_store.h"

#include "fileio/file_io.h"
#include "ip/json_reader.h"
#include "ip/json_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ip {
namespace {

[[noreturn]] void fail(const QString &message)
{
    throw StoreError(message.toStdString());
}

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(QDir::current().absoluteFilePath(path));
}

bool is_dir(const QString &path)
{
    return QFileInfo(path).isDir();
}

void remove_tree(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return;
    const bool removed = info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path);
    if (!removed)
        fail(QStringLiteral("cannot remove \"%1\"").arg(shown(path)));
}

void rename_entry(const QString &from, const QString &to)
{
    if (!QDir().rename(from, to))
        fail(QStringLiteral("cannot rename \"%1\" to \"%2\"").arg(shown(from), shown(to)));
}

// Copies every entry of `from` that `to` lacks, directories with all they hold.
void copy_missing(const QString &from, const QString &to)
{
    const QDir source(from);
    const QFileInfoList entries =
        source.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString target = to + u'/' + entry.fileName();
        if (QFileInfo::exists(target))
            continue;
        if (entry.isDir() && !entry.isSymLink()) {
            if (!QDir().mkdir(target))
                fail(QStringLiteral("cannot create \"%1\"").arg(shown(target)));
            copy_missing(entry.filePath(), target);
        } else if (!QFile::copy(entry.filePath(), target)) {
            fail(QStringLiteral("cannot copy \"%1\" to \"%2\"").arg(shown(entry.filePath()), shown(target)));
        }
    }
}

} // namespace

BackupStore::BackupStore(const QString &directory) : m_directory(QDir::cleanPath(directory)) {}

QString BackupStore::file_path(std::string_view name) const
{
    return m_directory + u'/' + QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())) +
           QStringLiteral(".json");
}

QString BackupStore::sibling(const char *suffix) const
{
    return m_directory + QLatin1String(suffix);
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
    if (is_dir(m_directory))
        return;
    if (!QDir().mkpath(m_directory))
        fail(QStringLiteral("cannot create the backup directory \"%1\"").arg(shown(m_directory)));
}

void BackupStore::write_file(std::string_view name, const JsonValue &value) const
{
    try {
        fileio::write_whole(file_path(name), to_json_text(value));
    } catch (const fileio::FileError &error) {
        throw StoreError(error.what());
    }
}

JsonValue BackupStore::read_file(std::string_view name) const
{
    const QString path = file_path(name);
    QByteArray bytes;
    try {
        bytes = fileio::read_whole(path, kMaxFileBytes);
    } catch (const fileio::FileError &error) {
        throw StoreError(error.what());
    }
    try {
        return parse_json(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    } catch (const JsonError &error) {
        fail(QStringLiteral("\"%1\" is not a valid backup file: %2")
                 .arg(QDir::toNativeSeparators(path), QString::fromUtf8(error.what())));
    }
}

void BackupStore::wipe() const
{
    if (!is_dir(m_directory))
        fail(QStringLiteral("there is no backup directory \"%1\" to clear").arg(shown(m_directory)));
    if (!QDir(m_directory).removeRecursively())
        fail(QStringLiteral("cannot remove everything in \"%1\"").arg(shown(m_directory)));
    ensure_directory();
}

void BackupStore::recover() const
{
    const QString staging = sibling(".staging");
    const QString ready = sibling(".ready");
    const QString old = sibling(".old");
    remove_tree(staging);
    if (!is_dir(m_directory)) {
        if (is_dir(ready))
            rename_entry(ready, m_directory);
        else if (is_dir(old))
            rename_entry(old, m_directory);
    }
    if (is_dir(m_directory)) {
        remove_tree(ready);
        remove_tree(old);
    }
}

BackupTransaction::BackupTransaction(const BackupStore &store) : m_store(store), m_staging(store.sibling(".staging"))
{
    m_store.recover();
    if (!QDir().mkpath(m_staging.directory()))
        fail(QStringLiteral("cannot create \"%1\"").arg(shown(m_staging.directory())));
}

BackupTransaction::~BackupTransaction()
{
    if (m_committed)
        return;
    try {
        remove_tree(m_staging.directory());
        remove_tree(m_store.sibling(".ready"));
    } catch (const StoreError &) {
        // Left for the next recover(); the backup directory itself was never touched.
    }
}

void BackupTransaction::write_file(std::string_view name, const JsonValue &value)
{
    m_staging.write_file(name, value);
}

void BackupTransaction::commit()
{
    const QString &directory = m_store.directory();
    const QString ready = m_store.sibling(".ready");
    const QString old = m_store.sibling(".old");

    copy_missing(directory, m_staging.directory());

    // The swap. Neither platform can replace a directory in one step (Windows cannot rename over an
    // existing one at all), so it takes three renames, each atomic, and recover() finishes or undoes it:
    //  1. staging -> ready. Killed before: staging is incomplete; recover() removes it and the directory
    //     still holds the whole old set. Killed after: ready holds the whole new set, the directory the
    //     whole old set; recover() keeps the directory and removes ready.
    //  2. directory -> old. Killed after: there is no directory for a moment, old holds the whole old set
    //     and ready the whole new set; recover() renames ready into place and removes old.
    //  3. ready -> directory. Killed after: the directory holds the whole new set; recover() removes old,
    //     complete or half removed.
    //  4. old is removed.
    // So after any kill, recover() at the next start leaves the directory holding one whole set.
    rename_entry(m_staging.directory(), ready);
    if (!is_dir(directory)) {
        // The directory was removed while the backup ran: there is nothing to set aside.
        rename_entry(ready, directory);
        m_committed = true;
        return;
    }
    try {
        rename_entry(directory, old);
    } catch (const StoreError &) {
        // Something holds the directory open: nothing has changed, the new set is dropped.
        remove_tree(ready);
        throw;
    }
    try {
        rename_entry(ready, directory);
    } catch (const StoreError &) {
        rename_entry(old, directory);
        remove_tree(ready);
        throw;
    }
    m_committed = true;
    remove_tree(old);
}

} // namespace ip
