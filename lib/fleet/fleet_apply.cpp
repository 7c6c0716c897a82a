/*
 * Reads backups, sends them to terminals through run_terminals, and notes in the fleet's status
 * what a restore sent. Reading comes first and either fails as a whole or yields complete sets:
 * one set for apply_to_many, or one optional set per target for restore. Targets, sets and results
 * are matched by index alone, so their order must not change on the way. record_restore runs last,
 * on the results of the sending, and holds the folder lock while it reads, changes and writes back
 * the status.
 */
#include "fleet/fleet_apply.h"

#include "fileio/folder_lock.h"
#include "history/fleet_status.h"
#include "ip/backup_store.h"
#include "ip/terminal_client.h"

#include <QCoreApplication>
#include <QDir>

namespace fleet {

ip::settings_copy::BackupSet read_source(const QString &directory, std::chrono::milliseconds lock_wait,
                                         QStringList &warnings)
{
    const ip::BackupStore store(directory);
    ip::settings_copy::BackupSet backup;
    try {
        ip::settings_copy::StoreOptions options;
        options.create_first = false;
        options.lock_wait = lock_wait;
        backup = ip::settings_copy::load_backup(store, options, warnings);
    } catch (const ip::StoreError &error) {
        // Only the store's own errors become a SourceError here; anything else load_backup throws
        // passes through as it is.
        throw SourceError(QCoreApplication::translate("fleet", "the backup cannot be used: %1")
                              .arg(QString::fromUtf8(error.what()))
                              .toStdString());
    }
    // Asked before the shape check, so that a folder without ui.json is reported as holding no
    // backup rather than as holding a damaged one.
    if (!backup.config)
        throw SourceError(QCoreApplication::translate("fleet", "there is no backup in \"%1\" (no ui.json)")
                              .arg(QDir::toNativeSeparators(directory))
                              .toStdString());
    if (const std::optional<ip::settings_copy::ShapeProblem> problem = ip::settings_copy::shape_problem(backup))
        throw SourceError(QCoreApplication::translate("fleet", "the backup cannot be used: \"%1\" %2")
                              .arg(QDir::toNativeSeparators(directory + u'/' + problem->file), problem->why)
                              .toStdString());
    return backup;
}

// One set per target, in the targets' order. A throw for one target drops the sets already read,
// so the caller gets them all or none.
std::vector<ip::settings_copy::BackupSet> backups_at(const history::BackupHistory &history,
                                                     const history::Version &version,
                                                     const std::vector<Target> &targets)
{
    std::vector<ip::settings_copy::BackupSet> backups;
    backups.reserve(targets.size());
    for (const Target &target : targets)
        backups.push_back(
            history::backup_at(history, version, history::folder_of_address(target.endpoint), target.text).set);
    return backups;
}

std::vector<std::optional<ip::settings_copy::BackupSet>> backups_at_if_held(const history::BackupHistory &history,
                                                                           const history::Version &version,
                                                                           const std::vector<Target> &targets)
{
    // The version's folders are asked for once. Only a folder on this list is read, so an
    // exception from backup_at means a backup that is there but cannot be used.
    const QStringList held = history.folders_at(version.id);
    std::vector<std::optional<ip::settings_copy::BackupSet>> backups;
    backups.reserve(targets.size());
    for (const Target &target : targets) {
        const QString folder = history::folder_of_address(target.endpoint);
        // The empty entry keeps the indexes in step, which restore relies on: with the second of
        // three targets not held, the result is set, nullopt, set.
        if (!held.contains(folder))
            backups.emplace_back();
        else
            backups.emplace_back(history::backup_at(history, version, folder, target.text).set);
    }
    return backups;
}

TerminalRuns apply_to_many(const std::vector<Target> &targets, const ip::settings_copy::BackupSet &source, int jobs,
                           std::chrono::milliseconds timeout, const TerminalObserver &observer, const StopAsked &stop)
{
    // Shared by the calls for all targets and captured by reference, so it must outlive the last
    // of them.
    const ip::TerminalClient client(timeout);
    return run_terminals(
        targets, jobs, [&](const Target &target) { return ip::settings_copy::apply(target.text, source, client); },
        observer, stop);
}

TerminalRuns restore(const std::vector<Target> &targets,
                     const std::vector<std::optional<ip::settings_copy::BackupSet>> &backups, const QString &version,
                     int jobs, std::chrono::milliseconds timeout, const TerminalObserver &observer, const StopAsked &stop)
{
    const ip::TerminalClient client(timeout);
    return run_terminals(
        targets, jobs,
        [&](const Target &target) {
            // The index comes from the target's place in memory: the third target lies at data() +
            // 2 and gives 2. This holds only while run_terminals hands over the vector's own
            // elements, not copies, and backups must be at least as long as targets.
            const auto i = static_cast<std::size_t>(&target - targets.data());
            if (backups[i])
                return ip::settings_copy::apply(target.text, *backups[i], client);
            ip::settings_copy::Report report;
            // Made by hand in the shape apply returns, so that a target without a backup goes
            // through the same counting and reporting as one that was asked. The version is also
            // put in failure.detail, apart from the English sentence.
            report.result = ip::settings_copy::Report::Result::OtherFailure;
            report.reason = QStringLiteral("version %1 holds no backup of it; nothing was sent").arg(version);
            report.failure.kind = ip::Failure::Kind::NoBackup;
            report.failure.detail = version;
            return report;
        },
        observer, stop);
}

std::optional<QString> record_restore(const history::BackupHistory &history, const history::Version &version,
                                      const std::vector<Target> &sources, const TerminalRuns &runs,
                                      std::chrono::milliseconds lock_wait)
{
    // Taken once, so that all terminals of one restore carry the same time.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    std::vector<std::pair<QString, history::Restore>> restores;
    QStringList lines;
    for (std::size_t i = 0; i < runs.results.size() && i < sources.size(); ++i) {
        const TerminalResult &result = runs.results[i];
        if (result.word != QStringLiteral("ok") && result.word != QStringLiteral("failed"))
            continue; // never asked: nothing was sent
        history::Restore restore;
        restore.time = now;
        restore.version = version.id;
        restore.short_id = version.short_id;
        restore.version_time = version.time;
        restore.from = sources[i].endpoint.normalized();
        restore.ok = result.word == QStringLiteral("ok");
        if (!restore.ok)
            restore.reason = result.reason.left(1000);
        // A line reads "A ok from c6a483b", with " (B's backup)" added when the set came from
        // another terminal than the one it was sent to.
        QString line = result.address + u' ' + result.word + QStringLiteral(" from ") + version.short_id;
        if (restore.from != result.address)
            line += QStringLiteral(" (%1's backup)").arg(restore.from);
        lines << line;
        restores.emplace_back(result.address, std::move(restore));
    }
    // When no terminal was asked, neither the lock is taken nor the status touched.
    if (restores.empty())
        return std::nullopt;
    try {
        // Held from the reading of the status to its writing; without it, a run that writes in
        // between would have its changes overwritten.
        const fileio::FolderLock lock(history.root(), fileio::FolderLock::Purpose::Write, lock_wait);
        const QString branch = history::status_branch(history.branch());
        history::FleetStatus status;
        // With no status yet, the restores go into an empty one. If parse_status throws, the catch
        // below is reached before the write, and the stored text stays as it was.
        if (const std::optional<QByteArray> text =
                history.read_side_file(branch, QLatin1String(history::kStatusFile), history::kMaxStatusBytes))
            status = history::parse_status(*text);
        // The subject counts the terminals asked, failed ones included, against all results:
        // "restore: 2 of 5", then a blank line and two lines of detail.
        history.write_side_file(branch, QLatin1String(history::kStatusFile),
                                history::status_json(history::with_restores(std::move(status), restores)),
                                QStringLiteral("restore: %1 of %2\n\n").arg(restores.size()).arg(runs.results.size()) +
                                    lines.join(u'\n'));
    } catch (const std::exception &error) {
        // The settings have already been sent by now, so a failure here is returned as text and
        // not thrown.
        return QCoreApplication::translate("fleet", "the restore was not recorded in the status: %1")
            .arg(QString::fromUtf8(error.what()));
    }
    return std::nullopt;
}

} // namespace fleet
