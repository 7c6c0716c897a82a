#pragma once

// One operation per terminal on the bounded pool (a backup, an apply, a restore, a diff), with each
// terminal's result handed back in the targets' order: the loop that a night, an apply to many and a
// restore share, in the command line and in the fleet window alike.

#include "fleet/fleet_backup.h"
#include "fleet/targets.h"
#include "ip/settings_copy.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace fleet {

// What a run of terminals tells as it goes. Every call comes on the thread that runs it, in the targets'
// order, except started() and ended(), which come from the pool's thread that runs the terminal.
struct TerminalObserver {
    // Once, before the first terminal: the whole list.
    std::function<void(const std::vector<Target> &)> begun;
    std::function<void(std::size_t, const Target &)> started;
    // As soon as a terminal that was started is done, in whatever order they end: where a window shows each
    // result when it comes, rather than after the slower terminals listed before it.
    std::function<void(std::size_t, const TerminalResult &)> ended;
    std::function<void(std::size_t, const TerminalResult &, const QStringList &warnings)> finished;
    // How many terminals have finished, as that changes; and about every 20 ms while waiting (a window
    // paints, a status line is redrawn).
    std::function<void(std::size_t)> progress;
    std::function<void()> idle;
};

// Asked before each terminal starts, from the pool's threads: a reason ("interrupted") starts no further
// terminal, lets those in flight finish, and skips the rest with that reason.
using StopAsked = std::function<std::optional<QString>()>;

struct TerminalRuns {
    std::vector<TerminalResult> results; // in the targets' order, each named by its normalised address
    std::size_t ok = 0;
    std::size_t failed = 0;
    std::size_t skipped = 0;
    bool stopped = false;
};

// Runs `operation` for each target, `jobs` at a time.
TerminalRuns run_terminals(const std::vector<Target> &targets, int jobs,
                           const std::function<ip::settings_copy::Report(const Target &)> &operation,
                           const TerminalObserver &observer = {}, const StopAsked &stop = {});

} // namespace fleet
