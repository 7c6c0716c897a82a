#pragma once

#include "ip/json_value.h"

#include <QString>

#include <stdexcept>
#include <string_view>

namespace ip {

// Thrown when the backup directory or one of its files cannot be created, written, read or parsed.
class StoreError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The backup on disk: one directory ("data" in the working directory for the window) with "ui.json" for
// the UI configuration and one "<resource>.json" per UI resource. Nothing is cached; every call looks at
// the file system afresh.
class BackupStore
{
public:
    static constexpr std::string_view kConfigFile = "ui";
    // No backup file the tool writes comes near this; a larger one is not a backup.
    static constexpr qint64 kMaxFileBytes = 256 * 1024 * 1024;

    explicit BackupStore(const QString &directory = QStringLiteral("data"));

    const QString &directory() const { return m_directory; }
    // "<directory>/<name>.json"
    QString file_path(std::string_view name) const;

    // A backup is present when "ui.json" exists; the resource files play no part in it.
    bool backup_present() const;
    bool file_exists(std::string_view name) const;

    // Creates the directory if it is missing; an existing one is left as it is.
    void ensure_directory() const;
    // Replaces "<name>.json" whole with the value's file form, or leaves the old file if it fails.
    void write_file(std::string_view name, const JsonValue &value) const;
    JsonValue read_file(std::string_view name) const;
    // Removes the directory with everything in it and creates it again, empty. There must be one to wipe.
    void wipe() const;

    // Tidies what a backup that was killed left beside the directory, keeping one whole set (see the
    // argument at BackupTransaction::commit).
    void recover() const;

private:
    friend class BackupTransaction;
    QString sibling(const char *suffix) const;

    QString m_directory;
};

// A new backup, built in a staging directory beside the store's directory. commit() puts it in the
// directory's place together with every file of the old backup that it did not rewrite, so that the
// result is what writing the same files one by one would give; a transaction that ends without a
// commit leaves the directory exactly as it was and no staging directory behind.
class BackupTransaction
{
public:
    explicit BackupTransaction(const BackupStore &store);
    ~BackupTransaction();
    BackupTransaction(const BackupTransaction &) = delete;
    BackupTransaction &operator=(const BackupTransaction &) = delete;

    void write_file(std::string_view name, const JsonValue &value);
    void commit();

private:
    const BackupStore &m_store;
    BackupStore m_staging;
    bool m_committed = false;
};

} // namespace ip
