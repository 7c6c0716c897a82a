#pragma once

// A terminal's backup as a fleet's history keeps it: its folder under ROOT, and its files at a version.

#include "history/backup_history.h"
#include "ip/settings_copy.h"
#include "ip/terminal_address.h"

#include <QString>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace history {

// A terminal's backup in a version: each file's text as stored, and the set parsed.
struct StoredBackup {
    ip::settings_copy::BackupSet set;
    std::vector<std::pair<std::string_view, std::string>> texts;
};

// The backup of the terminal whose folder is `folder` at a version, read whole from the history (never
// from the tree) and checked: files that are not JSON, or not what a backup writes, are a HistoryError
// naming the file and the version; so is a version without that terminal's backup (`address` names it).
StoredBackup backup_at(const BackupHistory &history, const Version &version, const QString &folder,
                       const QString &address);

} // namespace history
