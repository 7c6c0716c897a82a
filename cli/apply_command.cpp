// apply: one backup sent to many terminals.
#include "command_table.h"

#include "fleet/fleet_apply.h"

using namespace ip;

namespace cli {
namespace {

// Both the terminal list and the backup are loaded before print_terminal_runs is called, so an
// unreadable list or a damaged backup ends the command while no terminal has been touched. Keep
// that order: a fault found halfway would leave some terminals changed and others not.
int apply(const Options &options)
{
    refuse_options(options, {"targets", "jobs", "dir"});
    const std::vector<Target> targets = targets_of(options);
    const settings_copy::BackupSet backup = load_checked(options);
    return print_terminal_runs(options, Tr::translate("cli", "these may be half configured"),
                               [&](const fleet::TerminalObserver &observer, const fleet::StopAsked &stop) {
                                   // The lambda captures by reference, so targets and backup must
                                   // stay alive until the run is over. Progress goes out through
                                   // observer and the request to stop comes in through stop, both
                                   // supplied by print_terminal_runs.
                                   return fleet::apply_to_many(targets, backup, options.jobs, options.timeout, observer,
                                                               stop);
                               });
}

} // namespace

// A const at namespace scope is private to its file unless declared extern. apply itself stays in
// the unnamed namespace and is reached through the pointer stored here.
extern const Command kApplyCommand = {
    "apply",
    {"apply [--dir DIR] [--jobs N] ADDRESS...\n  velmora-cli apply [--dir DIR] --targets FILE",
     QT_TRANSLATE_NOOP("help", "Sends a backup to terminals. The backup is read and checked whole before\n"
                               "anything is sent, so a damaged one is refused with nothing sent."),
     QT_TRANSLATE_NOOP("help", "  --dir DIR        the backup to send (default: data)\n"
                               "  --targets FILE   the terminals, one per line (- for standard input)\n"
                               "  --jobs N         terminals at once (default: 4)\n"
                               "  --timeout S      seconds a terminal may stay silent (default: 10)\n"
                               "  --wait S         seconds to wait for a backup directory another process is\n"
                               "                   using (default: 10)\n"
                               "  --json           JSON lines instead of text\n"),
     "  velmora-cli apply --dir template 192.168.10.21 192.168.10.22:8080\n"
     "  velmora-cli apply --dir template --targets entrance.txt --jobs 10\n",
     QT_TRANSLATE_NOOP("help", "  1    a terminal failed, or standard output could not be written\n"
                               "  130  interrupted: the terminals in flight finished, the others were skipped\n")},
    "dir targets jobs timeout wait json",
    &apply,
};

} // namespace cli
