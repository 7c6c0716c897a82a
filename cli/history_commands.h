#pragma once

#include "commands.h"

namespace cli {

// A fleet's backup into ROOT, with its history unless --no-history: one version per run that changed
// something, then the push if asked for.
int fleet_backup(const Options &options);
// Each terminal's status, worst first.
int status(const Options &options);
// Writes a fleet's report: static pages of every terminal's state, versions and differences.
int report(const Options &options);
// The versions of ROOT, or those that changed one terminal.
int history(const Options &options);
// A terminal's backup at a version against the terminal, or against another version.
int diff_versions(const Options &options);
// Each terminal put back to its own backup at a version.
int restore(const Options &options);
// A terminal's backup at a version, written as a plain backup directory.
int export_version(const Options &options);

// Refuses, as a usage error, a backup directory that a command would write (--dir of backup, clear,
// export) when it lies inside a fleet's root: written behind the history's back, it would become a
// version as a hand edit.
void refuse_inside_root(const Options &options);

// The push of ROOT's history, run by a child process of this program so that it can be ended at its
// deadline: `velmora-cli --push-worker ROOT`, the remote in VELMORA_PUSH_REMOTE (never on a command
// line, where other users could read a password). Prints a progress line now and then, and the result.
int push_worker(const QString &root);
int update(const Options &options);

} // namespace cli
