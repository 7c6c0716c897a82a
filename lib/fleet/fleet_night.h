#pragma once

// A fleet's whole night, the one the command line runs at 2:00 and the fleet window runs on a click: the
// terminals on the pool into ROOT, then the version, the status, the push, the report and the hooks.
// Whoever calls it tells the steps to people as they come: it prints nothing itself.

#include "fleet/fleet_backup.h"
#include "fleet/fleet_hooks.h"
#include "fleet/targets.h"
#include "fleet/terminal_runs.h"
#include "report/fleet_report.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace fleet {

struct NightSettings {
    TargetsSource targets;
    // Only these terminals of the list (normalised addresses), the others' records kept as they were;
    // empty: all of them.
    QStringList only;
    // The targets are some of the fleet's terminals (addresses given one by one), not its list: the
    // status keeps the record of every terminal they do not name as it was.
    bool keep_unnamed = false;
    QString root;
    bool history = true;
    QString branch;          // for a new ROOT's history; empty: the default, or what ROOT keeps
    int jobs = 4;            // terminals at once
    std::chrono::milliseconds timeout{10000}; // a terminal's or the push's silence; 12 times that in all
    std::chrono::milliseconds lock_wait = ip::BackupStore::kLockWait;
    // The remote to push to: a path, a URL, or a remote that ROOT's git configuration names. None: no push.
    std::optional<QString> push;
    QString program;         // this program, run as the push's child (`program --push-worker ROOT`)
    QString on_failure;      // hooks: empty for none
    QString on_change;
    QString on_new_failure;  // only when a terminal newly failed or the push failed
    std::optional<report::Settings> report; // its root is ROOT
};

// A step after the terminals, as it ended.
struct HookRun {
    QString option; // "on-failure" or "on-change"
    HookOutcome outcome;
};

struct NightOutcome {
    TerminalRuns terminals;
    std::optional<VersionOutcome> version;  // none without history
    std::optional<PushOutcome> push;        // none when not asked
    QString push_remote;                    // as it may be shown: no login in it
    std::optional<report::Summary> report;  // when written
    QString report_error;                   // why it was not
    std::vector<HookRun> hooks;
    // Whether the history's steps all went well: version, status, push and report.
    bool history_failed() const;
    // Every step after the terminals that went wrong, one line each in the user's language: the version,
    // the status, the push, the report and each hook. What a front end shows, whole.
    QStringList problems() const;
};

// What the night tells as it goes, on the thread that runs it (but the terminals' started()).
struct NightObserver {
    TerminalObserver terminals;
    // Lines for people about what was tidied, kept or left out.
    std::function<void(const QStringList &)> notes;
    // Every terminal has its result (the outcome's counts and results are filled in).
    std::function<void(const NightOutcome &)> terminals_done;
    // Once, before the terminals: those out of service, which are not backed up.
    std::function<void(const std::vector<Target> &)> out_of_service;
    // The steps after the terminals, each once it has ended.
    std::function<void(const VersionOutcome &)> versioned;
    std::function<void(const PushOutcome &, const QString &remote, const QString &branch)> pushed;
    std::function<void(const std::optional<report::Summary> &, const QString &error)> reported;
    std::function<void(const HookRun &)> hook_ran;
};

// Runs the night for the terminals that `settings.targets` lists. A stop (see StopAsked) skips the
// terminals not begun; the steps after the terminals still run, so that ROOT stays whole and what was
// backed up is versioned. Before any terminal is asked: a list that cannot be used is a TargetsError, a
// ROOT that cannot be used (no fleet's folder, held by another run past lock_wait) a FleetError, and a
// report folder that must not be written a report::ReportRefused.
NightOutcome run_night(const NightSettings &settings, const NightObserver &observer = {}, const StopAsked &stop = {});

} // namespace fleet
