// restore: terminals put back to their own backups at a version.
#include "command_table.h"

#include "history_access.h"

#include "fleet/fleet_apply.h"
#include "history/backup_history.h"

#include <QDir>

using namespace ip;
using history::BackupHistory;
using history::HistoryError;

namespace cli {
namespace {

// Sends terminals the backups that a chosen version of the history holds for them, then records
// the restore in the fleet's status. Two lists run through it: sources, the addresses whose
// backups are looked up, and targets, the addresses they are sent to, which differ under --to. The
// backups are all loaded first, then print_terminal_runs drives fleet::restore and gives the exit
// status. The results are kept for the record made at the end, which does not alter that status.
int restore(const Options &options)
{
    refuse_options(options, {"into", "at", "targets", "jobs", "branch", "skip-missing", "to"});
    require(options, "into", Tr::translate("cli", "restore needs --into ROOT, the folder of a fleet's backups"));
    require(options, "at", Tr::translate("cli", "restore needs --at REV, the version to put back"));
    // Targets and backups go to fleet::restore as two parallel lists, and --to yields a single
    // target. Two addresses with --to would give two backups for one target, so exactly one
    // address, and no targets file, is accepted.
    if (options.has(QStringLiteral("to")) && (options.arguments.size() != 1 || !options.targets.isEmpty()))
        usage_error(
            Tr::translate("cli", "restore --to ADDRESS sends one terminal's backup: give that terminal's address"));
    const std::vector<Target> sources = targets_of(options);
    // --to: the backup of the one terminal named goes to another address, a replacement unit.
    std::vector<Target> targets = sources;
    if (options.has(QStringLiteral("to"))) {
        try {
            // The new address goes through the fleet's own reader as a list of one. A malformed
            // one is a usage error here, before the history is opened.
            targets = fleet::read_targets(fleet::TargetsSource{{options.to}, {}, {}, {}, {}});
        } catch (const fleet::TargetsError &error) {
            usage_error(QString::fromUtf8(error.what()));
        }
    }
    const BackupHistory history = open_history(options);
    // Resolved once, so that all terminals get the same version even when --at is relative, such
    // as HEAD~1, or a date.
    const history::Version at = resolve(history, options.at);
    // Every terminal's backup is read and checked before the first is sent.
    std::vector<std::optional<settings_copy::BackupSet>> backups;
    try {
        // With --skip-missing a terminal the version lacks leaves an empty optional instead of
        // ending the command, so the other terminals can still be restored.
        if (options.skip_missing) {
            backups = fleet::backups_at_if_held(history, at, sources);
        } else {
            // This form yields plain backups; each is moved into an optional so that both branches
            // hand fleet::restore the same type.
            for (settings_copy::BackupSet &backup : fleet::backups_at(history, at, sources))
                backups.emplace_back(std::move(backup));
        }
    } catch (const HistoryError &error) {
        usage_error(QString::fromUtf8(error.what()));
    }
    // Declared outside the lambda because the results are needed twice: by print_terminal_runs,
    // which gets them as the return value, and by record_restore afterwards.
    fleet::TerminalRuns runs;
    const int status = print_terminal_runs(options, Tr::translate("cli", "these may be half configured"),
                                           [&](const fleet::TerminalObserver &observer, const fleet::StopAsked &stop) {
                                               runs = fleet::restore(targets, backups, at.short_id, options.jobs,
                                                                     options.timeout, observer, stop);
                                               return runs;
                                           });
    // The fleet's own status keeps the trace; a branch read from a shared clone is another site's to keep.
    if (!options.has(QStringLiteral("branch"))) {
        // Sources are passed rather than targets, so the record can name the terminal whose backup
        // was sent even when it went elsewhere. A failure to record is printed but leaves the
        // status alone, since the terminals have already been dealt with.
        if (const std::optional<QString> why = fleet::record_restore(history, at, sources, runs, options.lock_wait))
            print_error(*why);
    }
    return status;
}

} // namespace

// A const at namespace scope is private to its file unless declared extern. The function itself
// stays in the unnamed namespace and is reached through the pointer in this entry.
extern const Command kRestoreCommand = {
    "restore",
    {"restore --into ROOT --at REV [--jobs N] ADDRESS...\n"
     "  velmora-cli restore --into ROOT --at REV --targets FILE [--skip-missing]\n"
     "  velmora-cli restore --into ROOT --at REV ADDRESS --to NEW_ADDRESS",
     QT_TRANSLATE_NOOP("help", "Puts each terminal back to its own backup in a version of the fleet's history.\n"
                               "Every backup is read from the history (never from the folders) and checked\n"
                               "whole before anything is sent."),
     QT_TRANSLATE_NOOP("help", "  --into ROOT      a fleet's backups with their history\n"
                               "  --at REV         the version to put back: a short id, HEAD~3, a tag, or a\n"
                               "                   date (the last version made on or before it, e.g.\n"
                               "                   2026-12-15; versions are made only on change)\n"
                               "  --branch NAME    another site's branch, in a clone of a central repository\n"
                               "  --targets FILE   the terminals, one per line (- for standard input)\n"
                               "  --skip-missing   put back the terminals the version holds; the others fail,\n"
                               "                   with nothing sent (without it, the whole restore is refused)\n"
                               "  --to ADDRESS     send the one terminal's backup to this address instead: a\n"
                               "                   replacement unit\n"
                               "  --jobs N         terminals at once (default: 4)\n"
                               "  --timeout S      seconds a terminal may stay silent (default: 10)\n"
                               "  --json           JSON lines instead of text\n"),
     "  velmora-cli restore --into nightly --at HEAD~1 192.168.10.21 192.168.10.22\n"
     "  velmora-cli restore --into nightly --at 2026/12/07 192.168.10.21 --to 10.0.0.4\n",
     QT_TRANSLATE_NOOP("help", "  1    a terminal failed, or standard output could not be written\n"
                               "  130  interrupted: the terminals in flight finished, the others were skipped\n")},
    "into at branch targets skip-missing to jobs timeout json",
    &restore,
};

} // namespace cli
