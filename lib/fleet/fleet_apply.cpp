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

TerminalRuns apply_to_many(const std::vector<Target> &targets, const ip::settings_copy::BackupSet &source, int jobs,
                           std::chrono::milliseconds timeout, const TerminalObserver &observer, const StopAsked &stop)
{
    const ip::TerminalClient client(timeout);
    return run_terminals(
        targets, jobs, [&](const Target &target) { return ip::settings_copy::apply(target.text, source, client); },
        observer, stop);
}

TerminalRuns restore(const std::vector<Target> &targets, const std::vector<ip::settings_copy::BackupSet> &backups,
                     int jobs, std::chrono::milliseconds timeout, const TerminalObserver &observer, const StopAsked &stop)
{
    const ip::TerminalClient client(timeout);
    return run_terminals(
        targets, jobs,
        [&](const Target &target) {
            const auto i = static_cast<std::size_t>(&target - targets.data());
            return ip::settings_copy::apply(target.text, backups[i], client);
        },
        observer, stop);
}

} // namespace fleet
