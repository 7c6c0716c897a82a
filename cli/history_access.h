#pragma once

// What the commands that read a fleet's history share: its opening, its versions and a terminal's
// backup there, each failure a usage error.

#include "commands.h"

#include "history/backup_history.h"
#include "history/stored_backup.h"
#include "report/fleet_report.h"

#include <QString>

namespace cli {

// The report of ROOT as the command line asks for it, written into `out`.
report::Settings report_settings(const Options &options, const QString &out);

QString local_time(const history::Version &version);

// A usage error saying `why` unless `option` was given.
void require(const Options &options, const char *option, const QString &why);

// The history of ROOT for reading, on --branch when given (a clone's copy of another site's, too);
// anything that is not one is a usage error.
history::BackupHistory open_history(const Options &options);

history::Version resolve(const history::BackupHistory &history, const QString &revision);

history::StoredBackup load_version(const history::BackupHistory &history, const history::Version &version,
                                   const Target &target);

// The history of ROOT, a version of it and one terminal's backup there: what diff --into and export
// work on. Every check is made before anything is read from a terminal or written.
struct TerminalAtVersion {
    Target target;
    history::BackupHistory history;
    history::Version at;
    history::StoredBackup backup;
};

TerminalAtVersion terminal_at_version(const Options &options, const QString &command);

// Refuses, as a usage error, a backup directory that a command would write (--dir of backup, clear,
// export) when it lies inside a fleet's root: written behind the history's back, it would become a
// version as a hand edit.
void refuse_inside_root(const Options &options);

} // namespace cli
