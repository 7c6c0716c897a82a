#pragma once

// The fleet's own list (ROOT's targets.txt) changed by a program that edits it, as a night would change
// ROOT: under ROOT's lock, so that no night commits half of it, and kept as a version of its own that says
// what changed, so that the next night finds nothing "changed outside velmora-cli".

#include "fleet/targets.h"
#include "history/backup_history.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <vector>

namespace fleet {

struct ListChange {
    bool changed = false;                    // false: the list said so already, and nothing was written
    int added = 0;                           // terminals an import added
    int already = 0;                         // and those it found listed already
    std::optional<history::Version> version; // the change's own version
    QString history_error;                   // the list is written, but no version could be made: why
};

// Each of these waits up to `lock_wait` for a night or another window that holds ROOT (FleetBusy past
// it), reads the list as it is then, and refuses with a TargetsError (ListChanged for a terminal that is
// no longer as `was` says) leaving everything as it was. FleetError when ROOT cannot be used at all.
ListChange add_to_list(const QString &root, const QString &address, const QString &name,
                       std::chrono::milliseconds lock_wait);
ListChange replace_in_list(const QString &root, const ListedTerminal &was, const QString &address, const QString &name,
                           std::chrono::milliseconds lock_wait);
ListChange remove_from_list(const QString &root, const std::vector<ListedTerminal> &gone,
                            std::chrono::milliseconds lock_wait);
// The imported terminals that the list does not hold yet, as merge_import() finds them in the list as it
// is then.
ListChange import_into_list(const QString &root, const ImportedList &imported, std::chrono::milliseconds lock_wait);

} // namespace fleet
