#include "history_commands.h"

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
    const auto take = [&](std::string_view name) -> std::optional<json::JsonValue> {
        const QString file = qstring(name) + QStringLiteral(".json");
        const auto found = files->find(file);
        if (found == files->end())
            return std::nullopt;
        std::string text = found->second.toStdString();
        try {
            json::JsonValue value = json::parse_json(text);
            backup.texts.emplace_back(name, std::move(text));
            return value;
        } catch (const json::JsonError &error) {
            usage_error(QStringLiteral("the backup cannot be used: \"%1\"%2 is not JSON: %3")
                            .arg(QDir::toNativeSeparators(folder + u'/' + file), at, QString::fromUtf8(error.what())));
        }
    };
    backup.set.config = take(BackupStore::kConfigFile);
    if (!backup.set.config)
        usage_error(none + QStringLiteral(" (no ui.json)"));
    for (const std::string_view name : kUiResources) {
        if (std::optional<json::JsonValue> value = take(name))
            backup.set.resources.emplace_back(name, std::move(*value));
    }
    check_shape(backup.set, folder, at);
    return backup;
}

// Finishes or undoes what backups killed half way left beside the terminals' folders, so that the tree
// holds one whole set per terminal before it is committed.
void recover_folders(const Options &options)
{
    std::set<QString> folders;
    const QDir root(options.into);
    for (const QString &name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString owner = BackupStore::transaction_owner(name);
        if (!owner.isEmpty())
            folders.insert(owner);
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

namespace {

// Refuses a ROOT that would take in what is not a fleet's backups (the working directory, a folder above
// it, the home folder), and one whose folder above is missing: a typo in a scheduled command line must
// not start a second history.
void check_root(const Options &options)
{
    const QFileInfo root(QDir::current().absoluteFilePath(options.into));
    const QString parent = QDir::cleanPath(root.absolutePath());
    if (!QFileInfo(parent).isDir())
        usage_error(QStringLiteral("\"%1\" does not exist: --into makes the fleet's folder itself, never a folder "
                                   "above it")
                        .arg(QDir::toNativeSeparators(parent)));
    if (!root.exists())
        return;
    const QString path = root.canonicalFilePath();
    const QString working = QDir::current().canonicalPath();
    const QString prefix = path.endsWith(u'/') ? path : path + u'/';
#ifdef _WIN32
    const Qt::CaseSensitivity names = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity names = Qt::CaseSensitive;
#endif
    if (working.compare(path, names) == 0 || working.startsWith(prefix, names))
        usage_error(QStringLiteral("--into \"%1\" is the working directory or a folder above it: the fleet's backups "
                                   "need a folder of their own")
                        .arg(QDir::toNativeSeparators(options.into)));
    if (path.compare(QDir(QDir::homePath()).canonicalPath(), names) == 0)
        usage_error(QStringLiteral("--into \"%1\" is the home folder: the fleet's backups need a folder of their own")
                        .arg(QDir::toNativeSeparators(options.into)));
}

struct PushOutcome {
    bool pushed = false;
    QString line; // what the remote holds, or why the push failed
};

// Runs the push in a child process and ends it when the remote stays silent for --timeout, or after
// twelve times that in all; the local version stays either way.
PushOutcome push_with_deadline(const Options &options)
{
    const QString shown = history::shown_remote(options.push);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELMORA_PUSH_REMOTE"), options.push);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--push-worker"), QDir(options.into).absolutePath()});
    if (!child.waitForStarted())
        return {false, QStringLiteral("cannot push to %1: %2").arg(shown, child.errorString())};
    const qint64 silence = options.timeout.count();
    const qint64 total = 12 * silence;
    QElapsedTimer since_start;
    QElapsedTimer since_activity;
    since_start.start();
    since_activity.start();
    QByteArray out;
    QString timed_out;
    while (child.state() != QProcess::NotRunning) {
        const qint64 wait = std::min(silence - since_activity.elapsed(), total - since_start.elapsed());
        if (wait <= 0) {
            timed_out = since_start.elapsed() >= total
                            ? QStringLiteral("it did not finish within %1 s").arg(total / 1000.0)
                            : QStringLiteral("no answer for %1 s").arg(silence / 1000.0);
            child.kill();
            child.waitForFinished();
            break;
        }
        if (child.waitForReadyRead(static_cast<int>(std::min<qint64>(wait, 1 << 30)))) {
            out += child.readAllStandardOutput();
            since_activity.restart();
        }
    }
    out += child.readAllStandardOutput();
    if (!timed_out.isEmpty())
        return {false, QStringLiteral("the push to %1 was stopped: %2; the version stays here and goes with the next "
                                      "push")
                           .arg(shown, timed_out)};
    const QString error = QString::fromUtf8(child.readAllStandardError()).trimmed();
    const QStringList lines = QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts);
    const QString result = lines.isEmpty() ? QString() : lines.last();
    if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 && result.startsWith(QStringLiteral("= ")))
        return {true, result.mid(2)};
    return {false, error.isEmpty() ? QStringLiteral("the push to %1 failed").arg(shown)
                                   : error.section(u'\n', 0, 0).remove(QStringLiteral("velmora-cli: "))};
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
    check_root(options);
    const TerminalClient client(options.timeout);
    // Each terminal's folder is locked on its own, so that the fleet's backups run side by side.
    const auto back_up = [&](const Target &target) {
        return settings_copy::back_up(target.text, BackupStore(options.into + u'/' + folder_for(target.endpoint)),
                                      client, store_options(options, false));
    };
    const QString not_made = QStringLiteral("the backup of these was not made");

    // The whole run holds ROOT, with its history or without, so that no run swaps a folder while another
    // commits it.
    const BackupStore root(options.into);
    std::optional<StoreLock> lock;
    try {
        lock.emplace(root, StoreLock::Purpose::Write, options.lock_wait);
    } catch (const StoreError &error) {
        usage_error(QString::fromUtf8(error.what()));
    }
    if (options.no_history)
        return for_each_terminal(options, targets, not_made, back_up);

    std::optional<BackupHistory> history;
    try {
        history.emplace(BackupHistory::open_or_create(options.into, options.branch));
        history->set_folder_wait(options.lock_wait);
        for (const QString &removed : history->remove_stale_locks())
            print_error(QStringLiteral("removed \"%1\", left by a run that was killed").arg(removed));
        recover_folders(options);
        if (const std::optional<QString> moved = history->ensure_on_branch())
            print_error(QStringLiteral("in \"%1\": %2").arg(QDir::toNativeSeparators(options.into), *moved));
        if (const std::optional<history::Version> kept = history->commit_leftovers())
            print_error(QStringLiteral("kept what %1 held as version %2: %3")
                            .arg(QDir::toNativeSeparators(options.into), kept->short_id, kept->summary));
        print_warnings(history->take_notes());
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
        print_warnings(history->take_notes());
        json::JsonValue object(json::JsonValue::Object{});
        object.set("version", made ? json::JsonValue(made->id.toStdString()) : json::JsonValue(nullptr));
        out.record(object, made ? QStringLiteral("version %1").arg(made->short_id)
                                : QStringLiteral("no new version: nothing changed"));
    } catch (const HistoryError &error) {
        print_error(QStringLiteral("the backups are in place, but no version was made: %1")
                        .arg(QString::fromUtf8(error.what())));
        failed();
        return status;
    }
    if (options.has(QStringLiteral("push"))) {
        const PushOutcome push = push_with_deadline(options);
        if (push.pushed) {
            json::JsonValue object(json::JsonValue::Object{});
            object.set("pushed", history::shown_remote(options.push).toStdString());
            object.set("branch", history->branch().toStdString());
            out.record(object, push.line);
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
        folder = folder_for(targets_of(options).front().endpoint);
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
    refuse_inside_root(options);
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
