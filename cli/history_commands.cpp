#include "history_commands.h"

#include "fleet/fleet_backup.h"
#include "history/backup_history.h"
#include "json/json_reader.h"
#include "ip/resource_list.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <cstdio>

#include <optional>
#include <set>

using namespace ip;
using history::BackupHistory;
using history::HistoryError;

namespace cli {
namespace {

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

fleet::StoredBackup load_version(const BackupHistory &history, const history::Version &version, const Target &target)
{
    try {
        return fleet::backup_at(history, version, fleet::folder_for(target.endpoint), target.text);
    } catch (const HistoryError &error) {
        usage_error(QString::fromUtf8(error.what()));
    }
}

// The history of ROOT, a version of it and one terminal's backup there: what diff --into and export
// work on. Every check is made before anything is read from a terminal or written.
struct TerminalAtVersion {
    Target target;
    BackupHistory history;
    history::Version at;
    fleet::StoredBackup backup;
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
    fleet::StoredBackup backup = load_version(history, at, target);
    return {std::move(target), std::move(history), std::move(at), std::move(backup)};
}

} // namespace

void refuse_inside_root(const Options &options)
{
    if (const std::optional<QString> root = history::enclosing_root(options.dir))
        usage_error(QStringLiteral("\"%1\" is inside \"%2\", a fleet's folder with a history; write it there only "
                                   "with backup --targets FILE --into %3")
                        .arg(QDir::toNativeSeparators(options.dir), QDir::toNativeSeparators(*root),
                             QDir::toNativeSeparators(*root)));
}

int push_worker(const QString &root)
{
    const QString remote = qEnvironmentVariable("VELMORA_PUSH_REMOTE");
    try {
        const BackupHistory history = BackupHistory::open(root);
        // Each sign of life is a line, so that the parent knows the remote is still answering.
        const QString line = history.push(remote, [] {
            std::fputs(".\n", stdout);
            std::fflush(stdout);
        });
        const QByteArray text = "= " + line.toUtf8() + '\n';
        std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
        std::fflush(stdout);
        return kSucceeded;
    } catch (const std::exception &error) {
        print_error(history::without_secrets(QString::fromUtf8(error.what()), remote));
        return kSomeFailed;
    }
}

int fleet_backup(const Options &options)
{
    refuse_options(options, {"targets", "into", "jobs", "push", "no-history", "branch"});
    if (options.into.isEmpty())
        usage_error(QStringLiteral("backup --targets needs --into ROOT, the folder for the fleet's backups"));
    if (options.no_history && options.has(QStringLiteral("push")))
        usage_error(QStringLiteral("--push sends the history, and --no-history keeps none: give one of them"));
    if (options.no_history && options.has(QStringLiteral("branch")))
        usage_error(QStringLiteral("--branch names the history's branch, and --no-history keeps none: give one of them"));
    const std::vector<Target> targets = targets_of(options);
    fleet::Settings settings;
    settings.root = options.into;
    settings.history = !options.no_history;
    settings.branch = options.branch;
    settings.lock_wait = options.lock_wait;
    settings.timeout = options.timeout;
    std::optional<fleet::FleetBackup> run;
    try {
        run.emplace(settings);
        run->begin();
    } catch (const fleet::FleetError &error) {
        usage_error(QString::fromUtf8(error.what()));
    }
    print_warnings(run->take_notes());

    const TerminalClient client(options.timeout);
    std::vector<fleet::TerminalResult> results;
    int status = for_each_terminal(
        options, targets, QStringLiteral("the backup of these was not made"),
        [&](const Target &target) { return run->back_up(target.text, target.endpoint, client); }, &results);
    if (options.no_history)
        return status;
    const auto failed = [&status] {
        if (status == kSucceeded)
            status = kSomeFailed;
    };
    Output out(options.json);
    const fleet::VersionOutcome version = run->finish(results);
    print_warnings(run->take_notes());
    if (!version.error.isEmpty()) {
        print_error(QStringLiteral("the backups are in place, but no version was made: %1").arg(version.error));
        failed();
        return status;
    }
    json::JsonValue object(json::JsonValue::Object{});
    object.set("version", version.made ? json::JsonValue(version.made->id.toStdString()) : json::JsonValue(nullptr));
    out.record(object, version.made ? QStringLiteral("version %1").arg(version.made->short_id)
                                    : QStringLiteral("no new version: nothing changed"));
    if (options.has(QStringLiteral("push"))) {
        const fleet::PushOutcome push = run->push(options.push, QCoreApplication::applicationFilePath());
        if (push.pushed) {
            json::JsonValue pushed(json::JsonValue::Object{});
            pushed.set("pushed", history::shown_remote(options.push).toStdString());
            pushed.set("branch", run->history()->branch().toStdString());
            out.record(pushed, push.line);
        } else {
            print_error(push.line);
            failed();
        }
    }
    if (out.broken())
        failed();
    return status;
}

int history(const Options &options)
{
    refuse_options(options, {"into", "branch", "at"});
    require(options, "into", QStringLiteral("history needs --into ROOT, the folder of a fleet's backups"));
    if (options.arguments.size() > 1)
        usage_error(QStringLiteral("history takes one address at most"));
    if (options.has(QStringLiteral("branch")) && options.has(QStringLiteral("at")))
        usage_error(QStringLiteral("give --branch or --at, not both: each names where the versions start"));
    const BackupHistory history = open_history(options);
    QString folder;
    if (!options.arguments.isEmpty())
        folder = fleet::folder_for(targets_of(options).front().endpoint);
    QString from;
    try {
        if (options.has(QStringLiteral("branch")))
            from = history.branch_revision(options.branch);
        else if (options.has(QStringLiteral("at")))
            from = history.resolve(options.at).id;
    } catch (const HistoryError &error) {
        usage_error(QString::fromUtf8(error.what()));
    }
    const std::vector<history::Version> versions = history.versions(folder, from);
    if (!folder.isEmpty() && versions.empty())
        usage_error(QStringLiteral("no version in \"%1\" holds a backup of %2")
                        .arg(QDir::toNativeSeparators(options.into), options.arguments.first()));
    Output out(options.json);
    for (const history::Version &version : versions) {
        json::JsonValue object(json::JsonValue::Object{});
        object.set("version", version.id.toStdString());
        object.set("short", version.short_id.toStdString());
        object.set("time", version.time.toString(Qt::ISODate).toStdString());
        object.set("summary", version.summary.toStdString());
        QString text = QStringLiteral("%1 %2 %3")
                           .arg(version.short_id, version.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                version.summary);
        if (!folder.isEmpty()) {
            json::JsonValue::Array files;
            QStringList words;
            for (const history::FileChange &change : version.changes) {
                json::JsonValue file(json::JsonValue::Object{});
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
    const fleet::StoredBackup newer = load_version(older.history, against, older.target);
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
    refuse_inside_root(options);
    const TerminalAtVersion version = terminal_at_version(options, QStringLiteral("export"));
    const fleet::StoredBackup &backup = version.backup;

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
    out.record(object, QStringLiteral("exported %1 at %2 into %3 (%4 files)")
                           .arg(version.target.text, version.at.short_id, options.dir)
                           .arg(backup.texts.size()));
    return out.broken() ? kSomeFailed : kSucceeded;
}

} // namespace cli
