#pragma once

#include "commands.h"

namespace cli {

// A fleet's backup into ROOT, with its history unless --no-history: one version per run that changed
// something, then the push if asked for.
int fleet_backup(const Options &options);
// The versions of ROOT, or those that changed one terminal.
int history(const Options &options);
// A terminal's backup at a version against the terminal, or against another version.
int diff_versions(const Options &options);
// Each terminal put back to its own backup at a version.
int restore(const Options &options);
// A terminal's backup at a version, written as a plain backup directory.
int export_version(const Options &options);

} // namespace cli
