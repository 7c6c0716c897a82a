#pragma once

// Settings sent to many terminals at once: one backup to every target (a golden terminal's, a template)
// or each target's own backup from a version of the fleet's history (a restore). Every file is read and
// checked before the first terminal is asked, so that a damaged source never leaves a terminal half
// configured.

#include "fleet/terminal_runs.h"
#include "history/backup_history.h"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <QString>
#include <vector>

namespace fleet {

// A backup folder that cannot be sent from; what() says why in the user's language.
class SourceError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The backup in `directory` (a golden terminal's, a template), held while it is read whole and checked,
// ready to be sent to any number of terminals. `warnings` gets what was left alone in the folder.
ip::settings_copy::BackupSet read_source(const QString &directory, std::chrono::milliseconds lock_wait,
                                         QStringList &warnings);

// Each target's own backup in a version, read whole from the history (never from the tree) and checked.
// Throws history::HistoryError naming the terminal and the version.
std::vector<ip::settings_copy::BackupSet> backups_at(const history::BackupHistory &history,
                                                     const history::Version &version,
                                                     const std::vector<Target> &targets);

// The same, where a target the version holds no backup of is left out (nullopt) rather than refused; a
// damaged backup is still refused.
std::vector<std::optional<ip::settings_copy::BackupSet>> backups_at_if_held(const history::BackupHistory &history,
                                                                           const history::Version &version,
                                                                           const std::vector<Target> &targets);

// Sends one backup to every target, `jobs` at a time.
TerminalRuns apply_to_many(const std::vector<Target> &targets, const ip::settings_copy::BackupSet &source, int jobs,
                           std::chrono::milliseconds timeout, const TerminalObserver &observer = {},
                           const StopAsked &stop = {});

// Sends each target its own backup (`backups` in the targets' order), `jobs` at a time; a target without
// one (nullopt) fails with that reason, nothing sent to it. `version` names the version in that reason.
TerminalRuns restore(const std::vector<Target> &targets,
                     const std::vector<std::optional<ip::settings_copy::BackupSet>> &backups, const QString &version,
                     int jobs, std::chrono::milliseconds timeout, const TerminalObserver &observer = {},
                     const StopAsked &stop = {});

// Records in ROOT's status what a restore sent: to which terminal, whose backup, from which version, and
// how it ended, so that the next night's version says "restored from ...". `sources[i]` is the terminal
// whose backup went to `runs.results[i]`. Waits up to `lock_wait` for a night that holds ROOT. Returns
// why it could not record, for standard error; the restore itself stands either way.
std::optional<QString> record_restore(const history::BackupHistory &history, const history::Version &version,
                                      const std::vector<Target> &sources, const TerminalRuns &runs,
                                      std::chrono::milliseconds lock_wait);

} // namespace fleet
