// update: a clone of a central repository brought up to date.
#include "command_table.h"

#include "history_access.h"

#include "fleet/fleet_update.h"
#include "history/backup_history.h"
#include "json/json_value.h"

#include <QCoreApplication>
#include <QDir>

namespace cli {
namespace {

// Brings a clone up to date through fleet::update_clone and reports what became of each branch.
// The options and the history are checked first, then the update runs to its end before anything
// is printed. Each branch in the outcome becomes one record, as text or JSON, and the overall
// result decides the exit status afterwards.
int update(const Options &options)
{
    refuse_options(options, {"into"});
    require(options, "into", Tr::translate("cli", "update needs --into CLONE, a clone of a central repository"));
    if (!options.arguments.isEmpty())
        usage_error(Tr::translate("cli", "update takes no address"));
    open_history(options); // a folder without a history is bad input
    // Two separate limits go in: timeout for a silent central repository, lock_wait for a night
    // run that is using the clone.
    const fleet::UpdateOutcome outcome =
        fleet::update_clone(options.into, QCoreApplication::applicationFilePath(), options.timeout, options.lock_wait);
    Output out(options.json);
    // Printed before the overall result is looked at, so the branches that the outcome lists are
    // reported even when the update as a whole failed.
    for (const history::BranchUpdate &branch : outcome.branches) {
        json::JsonValue object(json::JsonValue::Object{});
        object.set("branch", branch.branch.toStdString());
        object.set("before", branch.before.toStdString());
        object.set("after", branch.after.toStdString());
        QString text;
        // Each case sets both the JSON word and the text. There is no default, so an outcome added
        // to the enum needs a case here, or its record would have an empty line and no "outcome".
        switch (branch.outcome) {
        case history::BranchUpdate::Outcome::UpToDate:
            object.set("outcome", "up to date");
            text = Tr::translate("cli", "%1: up to date (%2)").arg(branch.branch, branch.before);
            break;
        // Here "after" is where the clone's branch now stands, as in "main: 3f2a1bc → 9d04e7a".
        case history::BranchUpdate::Outcome::Moved:
            object.set("outcome", "moved");
            text = Tr::translate("cli", "%1: %2 → %3").arg(branch.branch, branch.before, branch.after);
            break;
        // The branch was not moved: "before" is still its version, and "after" is the one the
        // central repository has. The same holds for the next case, so a program reading the JSON
        // must look at "outcome" before taking "after" as the clone's version.
        case history::BranchUpdate::Outcome::Ahead:
            object.set("outcome", "ahead");
            text = Tr::translate("cli", "%1: holds versions the central repository lacks; left as it is (%2, there %3)")
                       .arg(branch.branch, branch.before, branch.after);
            break;
        case history::BranchUpdate::Outcome::FoldersChanged:
            object.set("outcome", "folders changed");
            text = Tr::translate("cli", "%1: its folders were changed since its last version; left as it is (%2, there "
                                        "%3)")
                       .arg(branch.branch, branch.before, branch.after);
            break;
        }
        out.record(object, text);
    }
    // The exit status follows this flag, not the outcomes of single branches. The reason goes to
    // standard error, which keeps the JSON lines on standard output whole.
    if (!outcome.updated) {
        print_error(Tr::translate("cli", "\"%1\" was not brought up to date: %2")
                        .arg(QDir::toNativeSeparators(options.into), outcome.error));
        return kSomeFailed;
    }
    return output_failed() ? kSomeFailed : kSucceeded;
}

} // namespace

// QT_TRANSLATE_NOOP only marks a text for the catalogue and leaves the literal unchanged, which
// suits a constant set up before a translator is loaded. The usage line and the example are not
// marked, so they have no catalogue entry from here.
extern const Command kUpdateCommand = {
    "update",
    {"update --into CLONE",
     QT_TRANSLATE_NOOP("help", "Brings a clone of a central repository up to date: fetches every site's\n"
                               "versions and status, then moves each branch of the clone that the central\n"
                               "repository moved on, with its folders, when the clone holds nothing the central\n"
                               "repository lacks and its folders were not changed by hand. For people who do not\n"
                               "use git; a night run in the clone waits for it, and it for the night."),
     QT_TRANSLATE_NOOP("help", "  --into CLONE     a clone of a central repository (git clone)\n"
                               "  --timeout S      seconds the central repository may stay silent (default: 10;\n"
                               "                   12 times that in all)\n"
                               "  --wait S         seconds to wait for a night that runs in the clone\n"
                               "                   (default: 10)\n"
                               "  --json           JSON lines instead of text\n"),
     "  velmora-cli update --into office\n",
     QT_TRANSLATE_NOOP("help", "  1    the clone could not be brought up to date, or standard output could\n"
                               "       not be written\n")},
    "into timeout wait json",
    &update,
};

} // namespace cli
