#pragma once

// The commands a fleet backup runs when something failed or changed, through the system's shell.

#include <QProcessEnvironment>
#include <QString>

#include <chrono>
#include <functional>

namespace fleet {

inline constexpr std::chrono::milliseconds kHookTime{60000};

struct HookOutcome {
    bool ok = false;
    QString line; // why it failed: its exit status, a crash, or the time it ran out of
};

// Runs `command` with `sh -c` (`cmd /c` on Windows) in `environment`, all it writes passing to standard
// error as it comes, and ends it, with everything it started, when it outlasts `limit`.
// `stop`, asked every 100 ms, ends it too (an interrupt at the console, which no longer reaches a hook in
// a group of its own).
HookOutcome run_hook(const QString &command, const QProcessEnvironment &environment,
                     std::chrono::milliseconds limit = kHookTime, const std::function<bool()> &stop = {});

} // namespace fleet
