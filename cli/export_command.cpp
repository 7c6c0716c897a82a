// export: a terminal's backup at a version written as a backup directory.
#include "command_table.h"

#include "history_access.h"

#include "history/backup_history.h"
#include "json/json_value.h"

#include <QDir>

using namespace ip;

namespace cli {
namespace {

// Takes one terminal's backup out of a version of the history and writes its files into a
// directory as a single transaction. The version is loaded before the destination is looked at, so
// a failed lookup leaves the directory alone. Recovery, writing and commit then run under one
// write lock, and a store error among them ends as a usage error. The result is printed only after
// the commit.
int export_version(const Options &options)
{
    refuse_options(options, {"into", "at", "dir", "branch"});
    // Options::dir defaults to "data", and an export replaces its directory whole, so the
    // destination has to be named explicitly.
    require(options, "dir", Tr::translate("cli", "export needs --dir OUT, the backup directory to write"));
    refuse_inside_root(options);
    const TerminalAtVersion version = terminal_at_version(options, QStringLiteral("export"));
    const history::StoredBackup &backup = version.backup;

    const BackupStore store(options.dir);
    // The new set takes the folder's place whole, so a folder holding anything else is left alone.
    const QString foreign = store.first_foreign_entry();
    if (!foreign.isEmpty())
        usage_error(Tr::translate("cli", "\"%1\" holds \"%2\", which is not part of a backup; nothing was written")
                        .arg(QDir::toNativeSeparators(options.dir), foreign));
    try {
        store.refuse_enclosing_working_directory();
        // Declared before the transaction and therefore destroyed after it, so the lock is held
        // for the transaction's whole life. The wait for another process is bounded by lock_wait.
        const StoreLock lock(store, StoreLock::Purpose::Write, options.lock_wait);
        // Recovery needs the lock and comes before the new transaction starts on the same
        // directory.
        print_warnings(store.recover(lock));
        BackupTransaction transaction(store, lock, BackupTransaction::Mode::Replace);
        // Writes the stored texts themselves, not a form rebuilt from the parsed set.
        for (const auto &[name, text] : backup.texts)
            transaction.write_text(name, text);
        // Reached only when every write succeeded; a StoreError from any of them skips the commit.
        print_warnings(transaction.commit());
    } catch (const StoreError &error) {
        usage_error(QString::fromUtf8(error.what()));
    }
    Output out(options.json);
    json::JsonValue object(json::JsonValue::Object{});
    object.set("exported", version.target.text.toStdString());
    object.set("version", version.at.id.toStdString());
    object.set("dir", options.dir.toStdString());
    object.set("files", static_cast<int>(backup.texts.size()));
    // The file count is turned into a string so that all four values go into one arg call. They
    // are then replaced in one pass, and a directory name containing %4 is printed as it is.
    out.record(object,
               Tr::translate("cli", "exported %1 at %2 into %3 (%4 files)")
                   .arg(version.target.text, version.at.short_id, options.dir, QString::number(backup.texts.size())));
    // Status 1 here concerns only the printed line: the backup has already been committed.
    return output_failed() ? kSomeFailed : kSucceeded;
}

} // namespace

extern const Command kExportCommand = {
    "export",
    {"export --into ROOT --at REV ADDRESS --dir OUT",
     QT_TRANSLATE_NOOP("help", "Writes a terminal's backup in a version of the fleet's history as a plain\n"
                               "backup directory, for apply to send to another terminal. OUT is replaced whole;\n"
                               "a folder holding anything but a backup is left alone."),
     QT_TRANSLATE_NOOP("help", "  --into ROOT      a fleet's backups with their history\n"
                               "  --at REV         the version: a short id, HEAD~3, a tag, or a date (the last\n"
                               "                   version made on or before it, e.g. 2026-12-15 02:00;\n"
                               "                   versions are made only on change)\n"
                               "  --branch NAME    another site's branch, in a clone of a central repository\n"
                               "  --dir OUT        the backup directory to write\n"
                               "  --wait S         seconds to wait for a backup directory another process is\n"
                               "                   using (default: 10)\n"
                               "  --json           a JSON line instead of text\n"),
     "  velmora-cli export --into nightly --at 3f2a9c1 192.168.10.21 --dir template\n",
     QT_TRANSLATE_NOOP("help", "  1    standard output could not be written\n")},
    "into at branch dir wait json",
    &export_version,
};

} // namespace cli
