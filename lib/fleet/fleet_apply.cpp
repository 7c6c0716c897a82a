#include "fleet/fleet_apply.h"

#include "ip/terminal_client.h"

namespace fleet {

std::vector<ip::settings_copy::BackupSet> backups_at(const history::BackupHistory &history,
                                                     const history::Version &version,
                                                     const std::vector<Target> &targets)
{
    std::vector<ip::settings_copy::BackupSet> backups;
    backups.reserve(targets.size());
    for (const Target &target : targets)
        backups.push_back(history::backup_at(history, version, history::folder_for(target.endpoint), target.text).set);
    return backups;
}

std::vector<std::optional<ip::settings_copy::BackupSet>> backups_at_if_held(const history::BackupHistory &history,
                                                                           const history::Version &version,
                                                                           const std::vector<Target> &targets)
{
    const QStringList held = history.folders_at(version.id);
    std::vector<std::optional<ip::settings_copy::BackupSet>> backups;
    backups.reserve(targets.size());
    for (const Target &target : targets) {
        const QString folder = history::folder_for(target.endpoint);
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
            const auto i = static_cast<std::size_t>(&target - targets.data());
            if (backups[i])
                return ip::settings_copy::apply(target.text, *backups[i], client);
            ip::settings_copy::Report report;
            report.result = ip::settings_copy::Report::Result::OtherFailure;
            report.reason = QStringLiteral("version %1 holds no backup of it; nothing was sent").arg(version);
            report.failure.kind = ip::Failure::Kind::NoBackup;
            report.failure.detail = version;
            return report;
        },
        observer, stop);
}

} // namespace fleet
