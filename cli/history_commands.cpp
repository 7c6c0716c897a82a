#include "history_commands.h"

#include "history/backup_history.h"
#include "ip/json_reader.h"
#include "ip/resource_list.h"

#include <QDir>
#include <QRegularExpression>

#include <optional>
#include <set>

using namespace ip;
using history::BackupHistory;
using history::HistoryError;

namespace cli {
namespace {

QString qstring(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void require(const Options &options, const char *option, const QString &why)
{
    if (!options.has(QLatin1String(option)))
        usage_error(why);
}

// The history of ROOT for reading; anything that is not one is a usage error.
BackupHistory open_history(const Options &options)
{
    try {
        return BackupHistory::open(options.into);
    } catch (const HistoryError &error) {
        usage_error(QString::fromUtf8(error.what()));
    }
}

history::Version resolve(const BackupHistory &history, const QString &revision)
{
    try {
        return history.resolve(revision);
    } catch (const HistoryError &error) {
        usage_error(QString::fromUtf8(error.what()));
    }
}

// A terminal's backup in a version: each file's text as stored, and the set parsed and checked.
struct StoredBackup {
    settings_copy::BackupSet set;
    std::vector<std::pair<std::string_view, std::string>> texts;
};

StoredBackup load_version(const BackupHistory &history, const history::Version &version, const Target &target)
{
    const QString folder = folder_for(target.endpoint);
    const QString at = QStringLiteral(" at %1").arg(version.short_id);
    std::optional<std::map<QString, QByteArray>> files;
    try {
        files = history.folder_at(version.id, folder, BackupStore::kMaxFileBytes);
    } catch (const HistoryError &error) {
        usage_error(QStringLiteral("the backup cannot be used: %1").arg(QString::fromUtf8(error.what())));
    }
    const QString none = QStringLiteral("version %1 holds no backup of %2").arg(version.short_id, target.text);
    if (!files)
        usage_error(none);
    StoredBackup backup;
    const auto take = [&](std::string_view name) -> std::optional<JsonValue> {
        const QString file = qstring(name) + QStringLiteral(".json");
        const auto found = files->find(file);
        if (found == files->end())
            return std::nullopt;
        std::string text = found->second.toStdString();
        try {
            JsonValue value = parse_json(text);
            backup.texts.emplace_back(name, std::move(text));
            return value;
        } catch (const JsonError &error) {
            usage_error(QStringLiteral("the backup cannot be used: \"%1\"%2 is not JSON: %3")
                            .arg(QDir::toNativeSeparators(folder + u'/' + file), at, QString::fromUtf8(error.what())));
        }
    };
    backup.set.config = take(BackupStore::kConfigFile);
    if (!backup.set.config)
        usage_error(none + QStringLiteral(" (no ui.json)"));
    for (const std::string_view name : kUiResources) {
        if (std::optional<JsonValue> value = take(name))
            backup.set.resources.emplace_back(name, std::move(*value));
    }
    check_shape(backup.set, folder, at);
    return backup;
}

// Finishes or undoes what backups killed half way left beside the terminals' folders, so that the tree
// holds one whole set per terminal before it is committed.
void recover_folders(const Options &options)
{
    static const QRegularExpression transaction(QStringLiteral("^(.+)\\.(staging|ready|old)-[0-9a-f]{16}$"));
    std::set<QString> folders;
    const QDir root(options.into);
    for (const QString &name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QRegularExpressionMatch match = transaction.match(name);
        if (match.hasMatch())
            folders.insert(match.captured(1));
    }
    for (const QString &folder : folders) {
        const BackupStore store(root.filePath(folder));
        const StoreLock lock(store, StoreLock::Purpose::Write, options.lock_wait);
        print_warnings(store.recover(lock));
    }
}

QString commit_message(const std::vector<TerminalResult> &results)
{
    std::size_t ok = 0;
    std::size_t failed = 0;
    std::size_t skipped = 0;
    QString lines;
    for (const TerminalResult &result : results) {
        if (result.word == QStringLiteral("ok"))
            ++ok;
        else if (result.word == QStringLiteral("failed"))
            ++failed;
        else
            ++skipped;
        lines += u'\n' + result.address + u' ' + result.word;
        if (!result.reason.isEmpty())
            lines += QStringLiteral(": ") + result.reason;
    }
    QString summary = QStringLiteral("backup: %1 ok, %2 failed").arg(ok).arg(failed);
    if (skipped > 0)
        summary += QStringLiteral(", %1 skipped").arg(skipped);
    return summary + u'\n' + lines;
}

// The history of ROOT, a version of it and one terminal's backup there: what diff --into and export
// work on. Every check is made before anything is read from a terminal or written.
struct TerminalAtVersion {
    Target target;
    BackupHistory history;
    history::Version at;
    StoredBackup backup;
};

TerminalAtVersion terminal_at_version(const Options &options, const QString &command)
{
    require(options, "into", QStringLiteral("%1 needs --into ROOT, the folder of a fleet's backups").arg(command));
    require(options, "at", QStringLiteral("%1 --into ROOT needs --at REV, the version to use").arg(command));
    if (options.arguments.size() != 1)
        usage_error(QStringLiteral("%1 takes one address").arg(command));
    Target target = targets_of(options).front();
    BackupHistory history = open_history(options);
    history::Version at = resolve(history, options.at);
    StoredBackup backup = load_version(history, at, target);
    return {std::move(target), std::move(history), std::move(at), std::move(backup)};
}

} // namespace

int fleet_backup(const Options &options)
{
    refuse_options(options, {"targets", "into", "jobs", "push", "no-history"});
    if (options.into.isEmpty())
        usage_error(QStringLiteral("backup --targets needs --into ROOT, the folder for the fleet's backups"));
    if (options.no_history && options.has(QStringLiteral("push")))
        usage_error(QStringLiteral("--push sends the history, and --no-history keeps none: give one of them"));
    const std::vector<Target> targets = targets_of(options);
    const TerminalClient client(options.timeout);
    // Each terminal's folder is locked on its own, so that the fleet's backups run side by side.
    const auto back_up = [&](const Target &target) {
        return settings_copy::back_up(target.text, BackupStore(options.into + u'/' + folder_for(target.endpoint)),
                                      client, store_options(options, false));
    };
    const QString not_made = QStringLiteral("the backup of these was not made");
    if (options.no_history)
        return for_each_terminal(options, targets, not_made, back_up);

    // The whole run holds ROOT, so that two runs never commit into one history at once.
    const BackupStore root(options.into);
    std::optional<StoreLock> lock;
    std::optional<BackupHistory> history;
    try {
        lock.emplace(root, StoreLock::Purpose::Write, options.lock_wait);
        history.emplace(BackupHistory::open_or_create(options.into));
        for (const QString &removed : history->remove_stale_locks())
            print_error(QStringLiteral("removed \"%1\", left by a run that was killed").arg(removed));
        recover_folders(options);
        if (const std::optional<history::Version> kept = history->commit_leftovers())
            print_error(QStringLiteral("kept what %1 held as version %2: %3")
                            .arg(QDir::toNativeSeparators(options.into), kept->short_id, kept->summary));
        history->begin_run();
    } catch (const StoreError &error) {
        usage_error(QString::fromUtf8(error.what()));
    } catch (const HistoryError &error) {
        usage_error(QString::fromUtf8(error.what()));
    }

    std::vector<TerminalResult> results;
    int status = for_each_terminal(options, targets, not_made, back_up, &results);
    const auto failed = [&status] {
        if (status == kSucceeded)
            status = kSomeFailed;
    };
    Output out(options.json);
    try {
        const std::optional<history::Version> made = history->commit_run(commit_message(results));
        JsonValue object(JsonValue::Object{});
        object.set("version", made ? JsonValue(made->id.toStdString()) : JsonValue(nullptr));
        out.record(object, made ? QStringLiteral("version %1").arg(made->short_id)
                                : QStringLiteral("no new version: nothing changed"));
    } catch (const HistoryError &error) {
        print_error(QStringLiteral("the backups are in place, but no version was made: %1")
                        .arg(QString::fromUtf8(error.what())));
        failed();
        return status;
    }
    if (options.has(QStringLiteral("push"))) {
        try {
            history->push(options.push);
            JsonValue object(JsonValue::Object{});
            object.set("pushed", history::shown_remote(options.push).toStdString());
            out.record(object, QStringLiteral("pushed to %1").arg(history::shown_remote(options.push)));
        } catch (const HistoryError &error) {
            print_error(QString::fromUtf8(error.what()));
            failed();
        }
    }
    if (out.broken())
        failed();
    return status;
}

int history(const Options &options)
{
    refuse_options(options, {"into"});
    require(options, "into", QStringLiteral("history needs --into ROOT, the folder of a fleet's backups"));
    if (options.arguments.size() > 1)
        usage_error(QStringLiteral("history takes one address at most"));
    const BackupHistory history = open_history(options);
    QString folder;
    if (!options.arguments.isEmpty())
        folder = folder_for(targets_of(options).front().endpoint);
    const std::vector<history::Version> versions = history.versions(folder);
    if (!folder.isEmpty() && versions.empty())
        usage_error(QStringLiteral("no version in \"%1\" holds a backup of %2")
                        .arg(QDir::toNativeSeparators(options.into), options.arguments.first()));
    Output out(options.json);
    for (const history::Version &version : versions) {
        JsonValue object(JsonValue::Object{});
        object.set("version", version.id.toStdString());
        object.set("short", version.short_id.toStdString());
        object.set("time", version.time.toString(Qt::ISODate).toStdString());
        object.set("summary", version.summary.toStdString());
        QString text = QStringLiteral("%1 %2 %3")
                           .arg(version.short_id, version.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                version.summary);
        if (!folder.isEmpty()) {
            JsonValue::Array files;
            QStringList words;
            for (const history::FileChange &change : version.changes) {
                JsonValue file(JsonValue::Object{});
                file.set("file", change.file.toStdString());
                file.set("change", history::word_for(change.kind).toStdString());
                files.push_back(std::move(file));
                words << change.file + u' ' + history::word_for(change.kind);
            }
            object.set("files", std::move(files));
            text += QStringLiteral(" | ") + words.join(QStringLiteral(", "));
        }
        out.record(object, text);
    }
    return out.broken() ? kSomeFailed : kSucceeded;
}

int diff_versions(const Options &options)
{
    refuse_options(options, {"into", "at", "against"});
    const TerminalAtVersion older = terminal_at_version(options, QStringLiteral("diff"));
    if (!options.has(QStringLiteral("against")))
        return print_terminal_diff(options, older.target,
                                   settings_diff::diff(older.target.text, older.backup.set, TerminalClient(options.timeout)));

    const history::Version against = resolve(older.history, options.against);
    const StoredBackup newer = load_version(older.history, against, older.target);
    std::vector<settings_diff::Difference> differences;
    settings_diff::compare_sets(older.backup.set, newer.set, differences);
    Output out(options.json);
    print_differences(out, differences, "at", "against");
    out.result(older.target.text, QStringLiteral("ok"),
               QStringLiteral("%1 difference(s) from %2 to %3")
                   .arg(differences.size())
                   .arg(older.at.short_id, against.short_id));
    out.summary(1, 0);
    return differences.empty() && !out.broken() ? kSucceeded : kSomeFailed;
}

int restore(const Options &options)
{
    refuse_options(options, {"into", "at", "targets", "jobs"});
    require(options, "into", QStringLiteral("restore needs --into ROOT, the folder of a fleet's backups"));
    require(options, "at", QStringLiteral("restore needs --at REV, the version to put back"));
    const std::vector<Target> targets = targets_of(options);
    const BackupHistory history = open_history(options);
    const history::Version at = resolve(history, options.at);
    // Every terminal's backup is read and checked before the first is sent.
    std::vector<settings_copy::BackupSet> backups;
    backups.reserve(targets.size());
    for (const Target &target : targets)
        backups.push_back(load_version(history, at, target).set);
    const TerminalClient client(options.timeout);
    return for_each_terminal(options, targets, QStringLiteral("these may be half configured"),
                             [&](const Target &target) {
                                 const auto i = static_cast<std::size_t>(&target - targets.data());
                                 return settings_copy::apply(target.text, backups[i], client);
                             });
}

int export_version(const Options &options)
{
    refuse_options(options, {"into", "at", "dir"});
    require(options, "dir", QStringLiteral("export needs --dir OUT, the backup directory to write"));
    const TerminalAtVersion version = terminal_at_version(options, QStringLiteral("export"));
    const StoredBackup &backup = version.backup;

    const BackupStore store(options.dir);
    // The new set takes the folder's place whole, so a folder holding anything else is left alone.
    const QString foreign = store.first_foreign_entry();
    if (!foreign.isEmpty())
        usage_error(QStringLiteral("\"%1\" holds \"%2\", which is not part of a backup; nothing was written")
                        .arg(QDir::toNativeSeparators(options.dir), foreign));
    try {
        store.refuse_enclosing_working_directory();
        const StoreLock lock(store, StoreLock::Purpose::Write, options.lock_wait);
        print_warnings(store.recover(lock));
        BackupTransaction transaction(store, lock, BackupTransaction::Mode::Replace);
        for (const auto &[name, text] : backup.texts)
            transaction.write_text(name, text);
        transaction.commit();
    } catch (const StoreError &error) {
        usage_error(QString::fromUtf8(error.what()));
    }
    Output out(options.json);
    JsonValue object(JsonValue::Object{});
    object.set("exported", version.target.text.toStdString());
    object.set("version", version.at.id.toStdString());
    object.set("dir", options.dir.toStdString());
    object.set("files", static_cast<int>(backup.texts.size()));
    out.record(object, QStringLiteral("exported %1 at %2 into %3 (%4 files)")
                           .arg(version.target.text, version.at.short_id, options.dir)
                           .arg(backup.texts.size()));
    return out.broken() ? kSomeFailed : kSucceeded;
}

} // namespace cli
