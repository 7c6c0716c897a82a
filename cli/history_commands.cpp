/*
 * Carries out the commands on a fleet's folder of backups: the night's backup, the worker that
 * pushes its history, and the commands that report, update, list, compare, restore and export. The
 * commands first refuse options they do not take and combinations that contradict each other, and
 * only then start their work. The work itself is left to calls into fleet, history and report; the
 * code here turns options into their settings and their outcomes into paired JSON and text
 * records. Bad input goes to usage_error, while failures during the work become the exit status.
 */
#include "history_commands.h"

#include "interrupt.h"

#include "fleet/fleet_apply.h"
#include "fleet/fleet_backup.h"
#include "fleet/fleet_night.h"
#include "fleet/fleet_update.h"
#include "fleet/schedule.h"
#include "history/fleet_status.h"
#include "history/backup_history.h"
#include "ip/resource_list.h"
#include "json/json_reader.h"
#include "json/json_writer.h"
#include "report/fleet_report.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <map>
#include <optional>
#include <set>

using namespace ip;
using history::BackupHistory;
using history::HistoryError;

namespace cli {
namespace {

report::Settings report_settings(const Options &options, const QString &out)
{
    report::Settings settings;
    settings.root = options.into;
    settings.out = out;
    settings.templ = options.templ;
    settings.stale_hours = options.stale_hours;
    settings.title = options.title;
    // fleet_backup puts --branch into the night's own settings, so for backup the report is left
    // on its default branch. The report command has no other place for it and passes it on here.
    if (options.command != QStringLiteral("backup"))
        settings.branch = options.branch;
    return settings;
}


QString local_time(const history::Version &version)
{
    return version.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// --nightly: the night as the fleet window's set-up for ROOT has it, as if its push, its report and its
// hooks had been given here; none of them is on the command line, which every user can read.
Options with_night_setup(const Options &given)
{
    // fleet_backup calls this for every run, so without --nightly the options must come back
    // unchanged.
    if (!given.nightly)
        return given;
    // The set-up supplies these, so one given here as well is refused instead of one value quietly
    // winning over the other. no-history is in the list too, although the set-up does not supply
    // it: the push, the report and the hooks each need a history.
    for (const char *option : {"push", "no-history", "report", "on-failure", "on-change", "on-new-failure"}) {
        if (given.has(QLatin1String(option)))
            usage_error(Tr::translate("cli",
                                      "--nightly takes the push, the report and the hooks from the fleet's nightly "
                                      "set-up: give --%1 there, or leave --nightly out")
                            .arg(QLatin1String(option)));
    }
    if (given.into.isEmpty())
        usage_error(Tr::translate("cli", "--nightly needs --into ROOT, the fleet whose nightly set-up it runs"));
    std::optional<fleet::Schedule> setup;
    // A damaged set-up and a missing one arrive differently: the first is thrown as SetupError,
    // the second is an empty optional, checked below. Each gets its own message.
    try {
        setup = fleet::night_setup(given.into);
    } catch (const fleet::SetupError &damaged) {
        usage_error(QString::fromUtf8(damaged.what()));
    }
    if (!setup)
        usage_error(Tr::translate("cli", "\"%1\" has no nightly set-up in %2: register the night again with "
                                         "velmora-fleet (毎晩のバックアップ…), or leave --nightly out")
                        .arg(QDir::toNativeSeparators(given.into),
                             QDir::toNativeSeparators(fleet::night_setup_file(given.into))));
    Options options = given;
    // Fills one option as if it had been typed: the value goes into the member and the name into
    // options.given, because the checks in fleet_backup ask whether an option was given and not
    // only what it holds. An empty value in the set-up means the option is not used, so neither is
    // touched; marking it as given would ask for a push to an empty remote, for instance.
    const auto take = [&options](const char *option, QString Options::*member, const QString &value) {
        if (value.isEmpty())
            return;
        options.*member = value;
        options.given.insert(QLatin1String(option));
    };
    take("push", &Options::push, setup->push);
    // On Windows this turns D:\report into D:/report, the form Qt's path functions work with;
    // where the native separator is already a slash the text stays the same.
    take("report", &Options::report, QDir::fromNativeSeparators(setup->report));
    take("on-failure", &Options::on_failure, setup->on_failure);
    take("on-change", &Options::on_change, setup->on_change);
    take("on-new-failure", &Options::on_new_failure, setup->on_new_failure);
    return options;
}

void require(const Options &options, const char *option, const QString &why)
{
    if (!options.has(QLatin1String(option)))
        usage_error(why);
}

// The history of ROOT for reading, on --branch when given (a clone's copy of another site's, too);
// anything that is not one is a usage error.
BackupHistory open_history(const Options &options)
{
    const history::FleetFolder folder = history::examine_fleet_folder(options.into);
    // The examination comes before the opening because it can say why the folder does not qualify;
    // that reason is what the user sees.
    if (folder.kind != history::FleetFolder::Kind::Fleet)
        usage_error(folder.why.said());
    try {
        BackupHistory history = BackupHistory::open(options.into);
        // Reading another branch happens within the same try as the opening, so a HistoryError
        // from either becomes a usage error. Without --branch, the history stays on the branch it
        // opened on.
        if (options.has(QStringLiteral("branch")))
            history.read_branch(options.branch);
        return history;
    } catch (const HistoryError &error) {
        usage_error(QString::fromUtf8(error.what()));
    }
}

// No return follows the catch: the function counts on usage_error not coming back. open_history
// and load_version are built the same way, which spares their callers any test for a failed
// result.
history::Version resolve(const BackupHistory &history, const QString &revision)
{
    try {
        return history.resolve(revision);
    } catch (const HistoryError &error) {
        usage_error(QString::fromUtf8(error.what()));
    }
}

history::StoredBackup load_version(const BackupHistory &history, const history::Version &version, const Target &target)
{
    try {
        // The endpoint decides which folder of the version is read; the target's text goes along
        // beside it and takes no part in choosing the folder.
        return history::backup_at(history, version, history::folder_of_address(target.endpoint), target.text);
    } catch (const HistoryError &error) {
        usage_error(QString::fromUtf8(error.what()));
    }
}

// The history of ROOT, a version of it and one terminal's backup there: what diff --into and export
// work on. Every check is made before anything is read from a terminal or written.
struct TerminalAtVersion {
    Target target;
    // Kept with the rest because diff_versions goes on using it: --against is resolved in this
    // same history, and the second backup is loaded from it.
    BackupHistory history;
    history::Version at;
    // diff compares its set, while export_version writes out its texts, name by name.
    history::StoredBackup backup;
};

TerminalAtVersion terminal_at_version(const Options &options, const QString &command)
{
    require(options, "into", Tr::translate("cli", "%1 needs --into ROOT, the folder of a fleet's backups").arg(command));
    require(options, "at", Tr::translate("cli", "%1 --into ROOT needs --at REV, the version to use").arg(command));
    // Checked before front() is called on the targets, which needs at least one of them, and
    // before the history is opened.
    if (options.arguments.size() != 1)
        usage_error(Tr::translate("cli", "%1 takes one address").arg(command));
    Target target = targets_of(options).front();
    BackupHistory history = open_history(options);
    history::Version at = resolve(history, options.at);
    history::StoredBackup backup = load_version(history, at, target);
    // Moving waits until here because resolve and load_version still read from the history, and
    // load_version also needs the version and the target.
    return {std::move(target), std::move(history), std::move(at), std::move(backup)};
}

} // namespace

void refuse_inside_root(const Options &options)
{
    // An empty optional means that no fleet's root encloses the directory, and the function simply
    // returns. Otherwise the message names the root twice, once as the reason and once in the
    // command that may write there.
    if (const std::optional<QString> root = history::enclosing_root(options.dir))
        usage_error(Tr::translate("cli", "\"%1\" is inside \"%2\", a fleet's folder with a history; write it there only "
                                   "with backup --targets FILE --into %3")
                        .arg(QDir::toNativeSeparators(options.dir), QDir::toNativeSeparators(*root),
                             QDir::toNativeSeparators(*root)));
}

// Runs as a process of its own and speaks to its parent only through standard output and the exit
// status. While the push is under way it prints lines with a single dot; at the end tell() prints
// two lines, the outcome in English and the same in the user's language. Its callers must keep
// other text off standard output, or the parent would read it as part of the answer.
int push_worker(const QString &root)
{
    const QString remote = qEnvironmentVariable("VELMORA_PUSH_REMOTE");
    // The parent reads the outcome from standard output: "= " what the remote holds, or "! " why the push
    // did not go, in English (for --json and the status), then "~ " the same in the user's language.
    const auto tell = [](char sign, const i18n::Phrase &phrase) {
        // simplified() squeezes line breaks and runs of blanks into single spaces, so that each
        // phrase stays on one line: an error text "a\nb" is sent as "a b". A break left inside
        // would look like a further line of the exchange.
        const QByteArray text = QByteArray(1, sign) + ' ' + phrase.english().simplified().toUtf8() + "\n~ " +
                                 phrase.said().simplified().toUtf8() + '\n';
        std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
        // Standard output to a pipe is normally held back until its buffer is full. Without the
        // flush the parent would get the outcome only when the process ends.
        std::fflush(stdout);
    };
    try {
        const BackupHistory history = BackupHistory::open(root);
        // Each sign of life is a line, so that the parent knows the remote is still answering.
        tell('=', history.push(
                      remote,
                      [] {
                          // The dot cannot be mistaken for an outcome, whose lines begin with "=",
                          // "!" or "~". The flush matters even more here, since a sign of life
                          // that waits in a buffer tells the parent nothing.
                          std::fputs(".\n", stdout);
                          std::fflush(stdout);
                      },
                      {history::status_branch(history.branch())}));
        return kSucceeded;
    } catch (const history::PushRefused &refused) {
        // A refusal brings a phrase with both its English and its translated wording, which tell()
        // needs. Other exceptions have only what(), so they are taken by the general handler
        // below.
        tell('!', refused.why());
        return kSomeFailed;
    } catch (const std::exception &error) {
        // The error text may repeat the remote it was given, so it goes through without_secrets
        // together with that remote before it is printed.
        tell('!', history::without_secrets(QString::fromUtf8(error.what()), remote));
        return kSomeFailed;
    }
}

// Runs a night in four stages: merge the nightly set-up into the options and refuse
// contradictions, copy the options into NightSettings, hang the output on an observer, and let
// fleet::run_night call that observer as it proceeds. The exit status is put together from the
// returned outcome at the end, not inside the callbacks.
int fleet_backup(const Options &given)
{
    // This looks at what was typed, before the set-up is merged in. The checks further down use
    // the merged options.
    refuse_options(given, {"targets", "into", "jobs", "push", "no-history", "branch", "on-failure", "on-change",
                           "on-new-failure", "report", "template", "stale", "title", "nightly"});
    // From here on, a push, report or hook from the set-up counts like one from the command line,
    // so the checks below cover both sources.
    const Options options = with_night_setup(given);
    if (options.into.isEmpty())
        usage_error(Tr::translate("cli", "backup --targets needs --into ROOT, the folder for the fleet's backups"));
    if (options.no_history && options.has(QStringLiteral("push")))
        usage_error(Tr::translate("cli", "--push sends the history, and --no-history keeps none: give one of them"));
    if (options.no_history && options.has(QStringLiteral("branch")))
        usage_error(Tr::translate("cli", "--branch names the history's branch, and --no-history keeps none: give one of them"));
    if (options.no_history && (options.has(QStringLiteral("on-failure")) || options.has(QStringLiteral("on-change")) ||
                               options.has(QStringLiteral("on-new-failure"))))
        usage_error(Tr::translate("cli", "--on-failure and --on-change follow the history step, and --no-history has none"));
    if (options.no_history && options.has(QStringLiteral("report")))
        usage_error(Tr::translate("cli", "--report shows the history, and --no-history keeps none: give one of them"));
    // Since the set-up has been merged by now, --nightly --stale 48 is accepted when the set-up
    // names a report folder and refused when it does not.
    if (!options.has(QStringLiteral("report")) &&
        (options.has(QStringLiteral("template")) || options.has(QStringLiteral("stale"))))
        usage_error(Tr::translate("cli", "--template and --stale are for the report: give --report DIR too"));
    fleet::NightSettings settings;
    settings.targets = targets_source(options);
    // Without --targets or addresses, the fleet's own list: the one a scheduled run and the window share.
    if (options.targets.isEmpty() && options.arguments.isEmpty()) {
        const QString own = QDir(options.into).filePath(QLatin1String(history::kTargetsFile));
        // isFile() is false for a directory as well as for a path that does not exist, so both
        // lead to the message.
        if (!QFileInfo(own).isFile())
            usage_error(Tr::translate("cli", "backup --into ROOT needs --targets FILE, addresses, or the fleet's own list in \"%1\"")
                            .arg(QDir::toNativeSeparators(own)));
        settings.targets.file = own;
    }
    // Addresses named on the command line are backed up alone: the fleet keeps its other terminals.
    settings.keep_unnamed = options.targets.isEmpty() && !options.arguments.isEmpty();
    settings.root = options.into;
    settings.history = !options.no_history;
    settings.branch = options.branch;
    settings.jobs = options.jobs;
    settings.timeout = options.timeout;
    settings.lock_wait = options.lock_wait;
    // settings.push stays unset without --push, which keeps "no push wanted" apart from a remote
    // that was given.
    if (options.has(QStringLiteral("push"))) {
        // "-" takes the remote from the environment, which no other user can read, as they can a command line.
        settings.push = options.push;
        if (options.push == QStringLiteral("-")) {
            // The variable reads as empty both when it is missing and when it is set to nothing,
            // so one test turns away both.
            settings.push = qEnvironmentVariable("VELMORA_PUSH_REMOTE");
            if (settings.push->isEmpty())
                usage_error(Tr::translate("cli", "--push - takes the remote from VELMORA_PUSH_REMOTE, which is not set"));
        }
    }
    settings.program = QCoreApplication::applicationFilePath();
    settings.on_failure = options.on_failure;
    settings.on_change = options.on_change;
    settings.on_new_failure = options.on_new_failure;
    if (!options.report.isEmpty())
        settings.report = report_settings(options, options.report);

    InterruptWatch interrupts(Tr::translate("cli", "the backup of these was not made"));
    // Taken before run_night starts, so the start time given to the summary covers the whole run
    // and not just its last steps.
    const QDateTime night_began = QDateTime::currentDateTime();
    Output out(options.json);
    out.set_ok_reason_aside(true);
    TerminalLines lines(out, interrupts);
    // The callbacks capture out, options and night_began by reference. These are declared before
    // the observer and therefore outlive it; keep that order when moving declarations.
    fleet::NightObserver observer;
    observer.terminals = lines.observer();
    observer.notes = [](const QStringList &notes) { print_warnings(notes); };
    // Four cases arrive here: an error; a version made by this run; only a hand edit, that is,
    // changes found in the folder and versioned although the run itself added nothing; or no new
    // version at all. version and hand_edit are in the JSON record in each case, null where there
    // is none, so a reader can tell the cases apart without the text.
    observer.versioned = [&](const fleet::VersionOutcome &version) {
        json::JsonValue record(json::JsonValue::Object{});
        record.set("version", version.made ? json::JsonValue(version.made->id.toStdString()) : json::JsonValue(nullptr));
        record.set("hand_edit", version.hand_edit ? json::JsonValue(version.hand_edit->id.toStdString())
                                                  : json::JsonValue(nullptr));
        if (!version.error.isEmpty()) {
            print_error(Tr::translate("cli", "the backups are in place, but no version was made: %1").arg(version.error));
            record.set("why", QStringLiteral("failed: %1").arg(version.error).toStdString());
            // In text mode the error has already been printed above, and the record has no text of
            // its own. Only JSON readers still need it.
            if (options.json)
                out.record(record, QString());
        } else {
            QString text;
            if (version.made)
                text = Tr::translate("cli", "version %1").arg(version.made->short_id);
            else if (version.hand_edit)
                text = Tr::translate("cli", "version %1 (changed outside velmora-cli); the run changed nothing more")
                           .arg(version.hand_edit->short_id);
            else
                text = Tr::translate("cli", "no new version: nothing changed");
            // A hand edit alone gives "nothing changed" here, as the word speaks of the run; the
            // edit's id stands under hand_edit.
            record.set("why", version.made ? "made" : "nothing changed");
            out.record(record, text);
        }
        if (!version.status_error.isEmpty())
            print_error(Tr::translate("cli", "the terminals' status was not recorded: %1").arg(version.status_error));
        // With JSON output, a run without a push still says so in a record, so that a reader
        // waiting for the push's outcome does not have to guess from silence.
        if (!options.has(QStringLiteral("push")) && options.json) {
            json::JsonValue push(json::JsonValue::Object{});
            push.set("push", "not asked");
            out.record(push, QString());
        }
    };
    observer.out_of_service = [&](const std::vector<Target> &resting) {
        for (const Target &target : resting) {
            json::JsonValue object(json::JsonValue::Object{});
            object.set("address", target.text.toStdString());
            if (!target.name.isEmpty())
                object.set("name", target.name.toStdString());
            object.set("result", "out of service");
            // With a name the text begins "ADDRESS (NAME)", without one just "ADDRESS"; in JSON
            // the name key is left out altogether when there is none.
            out.record(object, (target.name.isEmpty() ? target.text : Tr::translate("cli", "%1 (%2)").arg(target.text, target.name)) +
                                   Tr::translate("cli", " out of service: not backed up"));
        }
    };
    observer.terminals_done = [&](const fleet::NightOutcome &night) {
        out.summary(night.terminals.ok, night.terminals.failed, night.terminals.skipped, night_began);
    };
    observer.pushed = [&](const fleet::PushOutcome &push, const QString &remote, const QString &branch) {
        json::JsonValue record(json::JsonValue::Object{});
        record.set("remote", remote.toStdString());
        record.set("branch", branch.toStdString());
        record.set("push", push.pushed ? "done" : "failed");
        // push.line goes into the JSON record, while push.said is what people read below. As with
        // a version that failed, a failed push prints an error and writes its record only under
        // --json.
        record.set("reason", push.line.toStdString());
        if (push.pushed) {
            out.record(record, push.said);
        } else {
            print_error(push.said);
            if (options.json)
                out.record(record, QString());
        }
    };
    // A filled optional means the report was written; an empty one means it was not, and only then
    // is the error text used.
    observer.reported = [&](const std::optional<report::Summary> &written, const QString &error) {
        if (written)
            out.text_only(Tr::translate("cli", "report: %1 terminal(s) in %2")
                              .arg(written->terminals)
                              .arg(QDir::toNativeSeparators(options.report)));
        else
            print_error(Tr::translate("cli", "the report was not written; the last one is as it was: %1").arg(error));
    };
    // A hook that succeeds is not mentioned. A failed one is printed here and turned into
    // kHookFailed after the run, from night.hooks.
    observer.hook_ran = [](const fleet::HookRun &ran) {
        if (!ran.outcome.ok)
            print_error(Tr::translate("cli", "--%1 failed: %2; the backups and the history are as they were")
                            .arg(ran.option, ran.outcome.line));
    };
    // Declared outside the try because the exit status is worked out from it afterwards. The
    // exceptions caught below are treated as bad input; failures in the course of the night come
    // back inside the outcome instead.
    fleet::NightOutcome night;
    try {
        night = fleet::run_night(settings, observer, lines.stop());
    } catch (const fleet::TargetsError &error) {
        usage_error(QString::fromUtf8(error.what()));
    } catch (const fleet::NotAFleet &refused) {
        usage_error(refused.why().said());
    } catch (const fleet::FleetError &error) {
        usage_error(QString::fromUtf8(error.what()));
    } catch (const report::ReportRefused &refused) {
        usage_error(Tr::translate("cli", "--report: %1").arg(QString::fromUtf8(refused.what())));
    }
    // A skipped terminal weighs as much as a failed one: ten backed up and one skipped still gives
    // kSomeFailed.
    int status = night.terminals.failed == 0 && night.terminals.skipped == 0 && !out.broken() ? kSucceeded : kSomeFailed;
    // The statuses are combined as bits, so one number can tell several things at once: a night
    // with a failed terminal and a failed history step returns kSomeFailed | kHistoryFailed.
    // Several failed hooks set the same bit and add nothing further.
    if (night.history_failed())
        status |= kHistoryFailed;
    for (const fleet::HookRun &ran : night.hooks) {
        if (!ran.outcome.ok)
            status |= kHookFailed;
    }
    if (out.broken())
        status |= kSomeFailed;
    // An interruption replaces the combined status rather than joining it.
    return interrupts.interrupted() ? kInterrupted : status;
}

// Writes the report for an existing history. The history is opened only as a check, since
// report::write_report gets the root and the branch through its settings.
int report(const Options &options)
{
    refuse_options(options, {"into", "out", "template", "stale", "branch", "title"});
    require(options, "into", Tr::translate("cli", "report needs --into ROOT, the folder of a fleet's backups"));
    require(options, "out", Tr::translate("cli", "report needs --out DIR, the folder to write the report into"));
    if (!options.arguments.isEmpty())
        usage_error(Tr::translate("cli", "report takes no address"));
    // The returned history is dropped at once. As open_history also reads --branch, a branch that
    // raises a HistoryError is turned away here too, before the report is begun.
    open_history(options); // a folder without a history is bad input
    report::Summary written;
    try {
        written = report::write_report(report_settings(options, options.out));
    } catch (const report::ReportRefused &refused) {
        usage_error(QString::fromUtf8(refused.what()));
    } catch (const report::ReportError &error) {
        print_error(Tr::translate("cli", "the report was not written; the last one is as it was: %1").arg(QString::fromUtf8(error.what())));
        return kSomeFailed;
    }
    Output out(false);
    // A relative --out is resolved against the current directory, so --out web given in /srv is
    // shown as /srv/web/index.html.
    out.text_only(Tr::translate("cli", "report: %1 terminal(s), %2 version(s) shown, %3 picture(s) in %4")
                 .arg(written.terminals)
                 .arg(written.versions)
                 .arg(written.images)
                 .arg(QDir::toNativeSeparators(QDir(options.out).absoluteFilePath(QStringLiteral("index.html")))));
    return out.broken() ? kSomeFailed : kSucceeded;
}

// Brings a clone up to date through fleet::update_clone and prints one record for each branch in
// its outcome. Only outcome.updated and a failed output decide the exit status: a branch that was
// left as it is shows in its record but does not make the command fail.
int update(const Options &options)
{
    refuse_options(options, {"into"});
    require(options, "into", Tr::translate("cli", "update needs --into CLONE, a clone of a central repository"));
    if (!options.arguments.isEmpty())
        usage_error(Tr::translate("cli", "update takes no address"));
    open_history(options); // a folder without a history is bad input
    const fleet::UpdateOutcome outcome =
        fleet::update_clone(options.into, QCoreApplication::applicationFilePath(), options.timeout, options.lock_wait);
    Output out(options.json);
    // The branches are printed before outcome.updated is looked at, so whatever the outcome lists
    // is shown even when the update as a whole did not succeed.
    for (const history::BranchUpdate &branch : outcome.branches) {
        json::JsonValue object(json::JsonValue::Object{});
        object.set("branch", branch.branch.toStdString());
        object.set("before", branch.before.toStdString());
        object.set("after", branch.after.toStdString());
        QString text;
        switch (branch.outcome) {
        case history::BranchUpdate::Outcome::UpToDate:
            object.set("outcome", "up to date");
            text = Tr::translate("cli", "%1: up to date (%2)").arg(branch.branch, branch.before);
            break;
        case history::BranchUpdate::Outcome::Moved:
            object.set("outcome", "moved");
            text = Tr::translate("cli", "%1: %2 → %3").arg(branch.branch, branch.before, branch.after);
            break;
        // In this case and the next the branch did not move: after is what the central repository
        // has, not where the clone now stands. A JSON reader therefore has to look at outcome
        // before it takes after for the clone's version.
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
    if (!outcome.updated) {
        print_error(Tr::translate("cli", "\"%1\" was not brought up to date: %2")
                        .arg(QDir::toNativeSeparators(options.into), outcome.error));
        return kSomeFailed;
    }
    return output_failed() ? kSomeFailed : kSucceeded;
}

// Reads the status stored beside the history, judges each terminal at one moment in time, and
// prints them worst first, followed by the counts. Nothing is asked of the terminals themselves;
// the answer is only as fresh as fleet_status.updated, which the summary names.
int status(const Options &options)
{
    refuse_options(options, {"into", "branch", "stale"});
    require(options, "into", Tr::translate("cli", "status needs --into ROOT, the folder of a fleet's backups"));
    if (!options.arguments.isEmpty())
        usage_error(Tr::translate("cli", "status takes no address"));
    reader_may_leave();
    const BackupHistory history = open_history(options);
    // The name is needed even without --branch, because the status lies on a branch of its own
    // whose name is derived from it.
    const QString branch = options.has(QStringLiteral("branch")) ? options.branch : history.branch();
    std::optional<QByteArray> text;
    history::FleetStatus fleet_status;
    try {
        text = history.read_side_file(history::status_branch(branch), QLatin1String(history::kStatusFile),
                                      history::kMaxStatusBytes);
        // An empty optional means that there is no status yet, which gets its own advice; a status
        // that exists but cannot be read ends in one of the handlers below.
        if (!text)
            usage_error(Tr::translate("cli", "\"%1\" holds no status of branch \"%2\" yet: no fleet backup with history has "
                                       "run there (in a clone, fetch the branch %3)")
                            .arg(QDir::toNativeSeparators(options.into), branch, history::status_branch(branch)));
        fleet_status = history::parse_status(*text);
    } catch (const HistoryError &error) {
        usage_error(QString::fromUtf8(error.what()));
    } catch (const std::runtime_error &error) {
        usage_error(Tr::translate("cli", "the status of \"%1\" cannot be read: %2")
                        .arg(QDir::toNativeSeparators(options.into), QString::fromUtf8(error.what())));
    }
    // Taken once, so that every terminal is judged by the same moment however long the printing
    // takes.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto local = [](const QDateTime &time) {
        return time.isValid() ? time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                              : QCoreApplication::translate("status", "never");
    };
    Output out(options.json);
    std::map<history::State, int> counts;
    // A nightly run that stopped is said once, and the terminals are judged as of its last night.
    const bool stopped = history::job_stopped(fleet_status, options.stale_hours, now);
    // Suppose --stale 48, a last night on Monday at 02:00, and a job found stopped on Thursday at
    // 02:00. Measured from now, a terminal backed up that Monday would be 72 hours old and stale,
    // like its neighbours; measured from Monday it is fresh, and only those already in trouble
    // that night stand out. The stop itself is told once, in the record below.
    const QDateTime as_of = stopped ? fleet_status.updated : now;
    if (stopped) {
        json::JsonValue object(json::JsonValue::Object{});
        object.set("job_stopped", true);
        object.set("last_run", fleet_status.updated.toUTC().toString(Qt::ISODate).toStdString());
        out.record(object, Tr::translate("status", "the nightly run has not run since %1: check its task; below is "
                                                   "each terminal as that night left it")
                               .arg(local(fleet_status.updated)));
    }
    // Begins as true for a stopped run, so the command fails for that reason even if no single
    // terminal is stale.
    bool any_stale = stopped;
    // The order is worked out with the same limit and moment as the state below; other values in
    // one of them could sort a terminal by a state it is not shown with.
    for (const history::TerminalStatus &terminal : history::worst_first(fleet_status, options.stale_hours, as_of)) {
        const history::State state = history::state_of(terminal, options.stale_hours, as_of);
        ++counts[state];
        // Worked out apart from the state, which holds one value only: a failing terminal can be
        // stale as well, and then counts for the exit status. With --stale 24 the limit is 24 *
        // 3600 = 86400 seconds; exactly 86400 is still in time, 86401 is stale. Without --stale
        // nothing is stale, and a terminal out of service never is.
        const bool stale = options.stale_hours && !terminal.out_of_service &&
                           (terminal.never_backed_up() || terminal.last_success.secsTo(as_of) > *options.stale_hours * 3600);
        any_stale = any_stale || stale;
        QString word;
        switch (state) {
        case history::State::Failing:
            // Qt puts the number in place of %n and lets the translation pick the plural form that
            // fits it.
            word = QCoreApplication::translate("status", "failing: %n run(s) in a row", nullptr, terminal.consecutive_failures);
            break;
        case history::State::NeverBackedUp:
            word = terminal.consecutive_failures > 0
                       ? QCoreApplication::translate("status", "never backed up (%n failure(s))", nullptr,
                                                     terminal.consecutive_failures)
                       : QCoreApplication::translate("status", "never backed up");
            break;
        case history::State::Stale:
            // Whole hours, rounded down: 50 and a half hours are 181800 seconds, and 181800 / 3600
            // shows 50.
            word = QCoreApplication::translate("status", "stale: no success for %1 h").arg(terminal.last_success.secsTo(as_of) / 3600);
            break;
        case history::State::Ok:
            word = QCoreApplication::translate("status", "ok");
            break;
        case history::State::OutOfService:
            word = QCoreApplication::translate("status", "out of service");
            break;
        }
        QString line = terminal.address;
        if (!terminal.name.isEmpty())
            line += Tr::translate("status", " (%1)").arg(terminal.name);
        line += QCoreApplication::translate("status", " %1; last success %2").arg(word, local(terminal.last_success));
        // The text shows the first seven characters of the version's id; the JSON record below has
        // it uncut.
        if (terminal.last_change.isValid())
            line += QCoreApplication::translate("status", "; last change %1 (%2)")
                        .arg(local(terminal.last_change), terminal.last_change_version.left(7));
        // A terminal that was never backed up may have a recorded failure while its count of
        // consecutive ones is zero, so the second half of the test brings in its cause too. If the
        // start of the failures is unknown, the last failure's time stands in, and the stored
        // reason is used when no cause was recorded.
        if (terminal.consecutive_failures > 0 || (state == history::State::NeverBackedUp && terminal.last_failure.isValid()))
            line += QCoreApplication::translate("status", "; failing since %1: %2")
                        .arg(local(terminal.failing_since.isValid() ? terminal.failing_since : terminal.last_failure),
                             terminal.last_failure_cause
                                                                ? ip::describe(terminal.last_failure_cause)
                                                                : terminal.last_failure_reason);
        // A restore since the last night: what the terminal holds now is not yet in any version.
        const std::optional<history::Restore> &restore = terminal.last_restore;
        if (restore && restore->pending) {
            const QString version = QStringLiteral("%1 (%2)").arg(restore->short_id, local(restore->version_time));
            // The backup sent may have come from another terminal, as with restore --to. Then the
            // other address is added to the version; otherwise the version says enough.
            const QString whose = restore->from == terminal.address
                                      ? version
                                      : QCoreApplication::translate("status", "%1, %2's backup").arg(version, restore->from);
            line += restore->ok ? QCoreApplication::translate("status", "; restored from %1 at %2").arg(whose, local(restore->time))
                                : QCoreApplication::translate("status", "; a restore from %1 failed at %2: %3")
                                      .arg(whose, local(restore->time), restore->reason);
        }
        json::JsonValue object(json::JsonValue::Object{});
        object.set("address", terminal.address.toStdString());
        object.set("name", terminal.name.toStdString());
        object.set("state", state == history::State::Failing         ? "failing"
                            : state == history::State::NeverBackedUp ? "never backed up"
                            : state == history::State::Stale         ? "stale"
                            : state == history::State::OutOfService  ? "out of service"
                                                                   : "ok");
        object.set("stale", stale);
        object.set("consecutive_failures", terminal.consecutive_failures);
        // Times go into JSON in UTC, such as 2026-01-02T03:04:05Z, unlike the local times of the
        // text. A time that never came is null, not an empty string.
        const auto time = [](const QDateTime &t) {
            return t.isValid() ? json::JsonValue(t.toUTC().toString(Qt::ISODate).toStdString()) : json::JsonValue(nullptr);
        };
        object.set("last_attempt", time(terminal.last_attempt));
        object.set("last_success", time(terminal.last_success));
        object.set("last_change", time(terminal.last_change));
        object.set("last_change_version", terminal.last_change_version.toStdString());
        object.set("last_failure", time(terminal.last_failure));
        object.set("failing_since", time(terminal.failing_since));
        object.set("last_recovery", time(terminal.last_recovery));
        object.set("last_failure_reason", terminal.last_failure_reason.toStdString());
        // The kind is an empty string when no cause was recorded; last_failure_reason is given
        // either way.
        object.set("last_failure_kind", terminal.last_failure_cause ? ip::key_of(terminal.last_failure_cause.kind).toStdString()
                                                                    : std::string());
        // JSON tells of the last restore whether or not it is still pending, with the flag beside
        // it, while the text line mentions only a pending one. The key is present even without a
        // restore, as null.
        if (restore) {
            json::JsonValue sent(json::JsonValue::Object{});
            sent.set("time", time(restore->time));
            sent.set("version", restore->version.toStdString());
            sent.set("version_time", time(restore->version_time));
            sent.set("from", restore->from.toStdString());
            sent.set("result", restore->ok ? "ok" : "failed");
            sent.set("reason", restore->reason.toStdString());
            sent.set("pending", restore->pending);
            object.set("last_restore", std::move(sent));
        } else {
            object.set("last_restore", nullptr);
        }
        out.record(object, line);
    }
    json::JsonValue summary(json::JsonValue::Object{});
    // operator[] of the map creates a missing entry as zero, so states that no terminal is in
    // still appear with a count of 0.
    summary.set("failing", counts[history::State::Failing]);
    summary.set("never_backed_up", counts[history::State::NeverBackedUp]);
    summary.set("stale", counts[history::State::Stale]);
    summary.set("ok", counts[history::State::Ok]);
    summary.set("out_of_service", counts[history::State::OutOfService]);
    json::JsonValue summary_record(json::JsonValue::Object{});
    summary_record.set("summary", std::move(summary));
    QString summary_text = QCoreApplication::translate("status", "%1 failing, %2 never backed up, %3 stale, %4 ok (as of %5)")
                               .arg(counts[history::State::Failing])
                               .arg(counts[history::State::NeverBackedUp])
                               .arg(counts[history::State::Stale])
                               .arg(counts[history::State::Ok])
                               .arg(local(fleet_status.updated));
    // Terminals out of service are mentioned in the text only when there are some; the JSON
    // summary has the count regardless.
    if (counts[history::State::OutOfService] > 0)
        summary_text += QCoreApplication::translate("status", "; %1 out of service").arg(counts[history::State::OutOfService]);
    out.record(summary_record, summary_text);
    if (output_failed())
        return kSomeFailed;
    // Only a stopped run or a stale terminal fails the command, apart from trouble with the
    // output. A terminal whose last runs failed but whose last success is within the limit leaves
    // the status at kSucceeded, and without --stale the limit does not apply at all.
    return any_stale ? kSomeFailed : kSucceeded;
}

// Lists versions, narrowed by an optional address and an optional --at. Within the body the local
// history object hides this function's name, but history:: still finds the namespace, because
// functions and variables are ignored before ::.
int history(const Options &options)
{
    refuse_options(options, {"into", "branch", "at"});
    require(options, "into", Tr::translate("cli", "history needs --into ROOT, the folder of a fleet's backups"));
    if (options.arguments.size() > 1)
        usage_error(Tr::translate("cli", "history takes one address at most"));
    reader_may_leave();
    const BackupHistory history = open_history(options);
    QString folder;
    if (!options.arguments.isEmpty())
        folder = history::folder_of_address(targets_of(options).front().endpoint);
    QString from;
    if (options.has(QStringLiteral("at")))
        from = resolve(history, options.at).id;
    // An empty folder stands for the whole fleet, and an empty from sets no version to begin at.
    const std::vector<history::Version> versions = history.versions(folder, from);
    // Only the listing for one terminal treats an empty result as bad input; for the whole fleet
    // it prints no records.
    if (!folder.isEmpty() && versions.empty())
        usage_error(Tr::translate("cli", "no version in \"%1\" holds a backup of %2")
                        .arg(QDir::toNativeSeparators(options.into), options.arguments.first()));
    Output out(options.json);
    for (const history::Version &version : versions) {
        json::JsonValue object(json::JsonValue::Object{});
        object.set("version", version.id.toStdString());
        object.set("short", version.short_id.toStdString());
        object.set("time", version.time.toString(Qt::ISODate).toStdString());
        object.set("summary", version.summary.toStdString());
        QString text = QStringLiteral("%1 %2 %3")
                           .arg(version.short_id, version.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                said_summary(version.summary));
        // Without an address the changes are not printed, as the summary covers the fleet. The
        // same word goes into both outputs, but only the text passes it through said_change.
        if (!folder.isEmpty()) {
            json::JsonValue::Array files;
            QStringList words;
            for (const history::FileChange &change : version.changes) {
                json::JsonValue file(json::JsonValue::Object{});
                file.set("file", change.file.toStdString());
                file.set("change", history::word_for(change.kind).toStdString());
                files.push_back(std::move(file));
                words << change.file + u' ' + said_change(history::word_for(change.kind));
            }
            object.set("files", std::move(files));
            text += QStringLiteral(" | ") + words.join(QStringLiteral(", "));
        }
        out.record(object, text);
    }
    return output_failed() ? kSomeFailed : kSucceeded;
}

namespace {

// Every terminal of two versions: what differs, terminal by terminal, then a summary.
int diff_fleet_versions(const Options &options)
{
    // This mode compares two stored versions and asks no terminal, so both ends must be named.
    // With an address, diff_versions can do without --against.
    require(options, "at", Tr::translate("cli", "diff --into ROOT needs --at REV, the version to use"));
    require(options, "against", Tr::translate("cli", "diff --into ROOT without an address compares two versions: give "
                                               "--against REV2 too"));
    const BackupHistory history = open_history(options);
    const history::Version older = resolve(history, options.at);
    const history::Version newer = resolve(history, options.against);
    // The folders of both versions are joined, so a terminal that joined or left the fleet between
    // them is compared as well. A folder found in both would otherwise be compared twice, and the
    // sorting gives the output a fixed order.
    QStringList folders = history.folders_at(older.id) + history.folders_at(newer.id);
    folders.removeDuplicates();
    folders.sort();
    // Every backup is read and checked before a line is printed.
    struct Pair {
        QString address;
        std::vector<settings_diff::Difference> differences;
    };
    std::vector<Pair> pairs;
    for (const QString &folder : folders) {
        // A folder whose name does not translate back to an address is shown under its own name
        // instead of being dropped.
        const QString address = history::address_of_folder(folder).value_or(folder);
        const auto set_at = [&](const history::Version &version) {
            if (!history.folders_at(version.id).contains(folder))
                return settings_copy::BackupSet{}; // not in that version: every file differs
            try {
                return history::backup_at(history, version, folder, address).set;
            } catch (const HistoryError &error) {
                usage_error(QString::fromUtf8(error.what()));
            }
        };
        Pair pair{address, {}};
        // Older comes first, to match the labels "at" and "against" and the arrow in the heading.
        // Exchanging the arguments would turn the direction of each difference around.
        settings_diff::compare_sets(set_at(older), set_at(newer), pair.differences);
        pairs.push_back(std::move(pair));
    }
    Output out(options.json);
    std::size_t differ = 0;
    for (const Pair &pair : pairs) {
        // Terminals without a difference get no lines of their own; they appear only in the count
        // of the same.
        if (pair.differences.empty())
            continue;
        ++differ;
        print_differences(out, pair.differences, "at", "against",
                          Tr::translate("cli", "%1: version %2 (%3) → version %4 (%5)")
                              .arg(pair.address, older.short_id, local_time(older), newer.short_id, local_time(newer)),
                          options.full);
        out.result_said(pair.address, QStringLiteral("ok"),
                        QStringLiteral("%1 difference(s) from %2 to %3")
                            .arg(pair.differences.size())
                            .arg(older.short_id, newer.short_id),
                        Tr::translate("cli", "%1 difference(s) from %2 to %3")
                            .arg(pair.differences.size())
                            .arg(older.short_id, newer.short_id));
    }
    json::JsonValue summary(json::JsonValue::Object{});
    summary.set("differ", static_cast<long long>(differ));
    // With five folders of which two differ, this is 5 - 2 = 3.
    summary.set("same", static_cast<long long>(pairs.size() - differ));
    json::JsonValue record(json::JsonValue::Object{});
    record.set("summary", std::move(summary));
    out.record(record, Tr::translate("cli", "%1 terminal(s) differ, %2 the same, from %3 to %4")
                           .arg(differ)
                           .arg(pairs.size() - differ)
                           .arg(older.short_id, newer.short_id));
    // Works as a comparison's answer: kSucceeded says that the versions are the same, and
    // kSomeFailed that something differs or that the output failed.
    return differ == 0 && !output_failed() ? kSucceeded : kSomeFailed;
}

} // namespace

// Compares in one of three ways: without an address, two versions of the whole fleet; with an
// address alone, a stored version against what the terminal holds now; with an address and
// --against, two stored versions of that terminal.
int diff_versions(const Options &options)
{
    refuse_options(options, {"into", "at", "against", "full", "branch"});
    // Must come before terminal_at_version, which refuses a call without exactly one address.
    if (options.arguments.isEmpty())
        return diff_fleet_versions(options);
    const TerminalAtVersion older = terminal_at_version(options, QStringLiteral("diff"));
    if (!options.has(QStringLiteral("against")))
        return print_terminal_diff(options, older.target,
                                   settings_diff::diff(older.target.text, older.backup.set, TerminalClient(options.timeout)),
                                   Tr::translate("cli", "version %1 (%2)").arg(older.at.short_id, local_time(older.at)));

    // Resolved in the history that is already open, so --branch applies to both versions alike.
    const history::Version against = resolve(older.history, options.against);
    const history::StoredBackup newer = load_version(older.history, against, older.target);
    std::vector<settings_diff::Difference> differences;
    settings_diff::compare_sets(older.backup.set, newer.set, differences);
    Output out(options.json);
    print_differences(out, differences, "at", "against",
                      Tr::translate("cli", "version %1 (%2) → version %3 (%4)")
                          .arg(older.at.short_id, local_time(older.at), against.short_id, local_time(against)),
                      options.full);
    // "ok" says that the comparison could be made, not that nothing differs; the number of
    // differences is in the text and their presence in the exit status.
    out.result_said(older.target.text, QStringLiteral("ok"),
                    QStringLiteral("%1 difference(s) from %2 to %3")
                        .arg(differences.size())
                        .arg(older.at.short_id, against.short_id),
                    Tr::translate("cli", "%1 difference(s) from %2 to %3")
                        .arg(differences.size())
                        .arg(older.at.short_id, against.short_id));
    out.summary(1, 0);
    return differences.empty() && !output_failed() ? kSucceeded : kSomeFailed;
}

// Sends stored backups to terminals. The targets, the version and the backups are settled first,
// so a version that cannot be read stops the command before any terminal is touched. Afterwards
// the restore is noted in the fleet's status.
int restore(const Options &options)
{
    refuse_options(options, {"into", "at", "targets", "jobs", "branch", "skip-missing", "to"});
    require(options, "into", Tr::translate("cli", "restore needs --into ROOT, the folder of a fleet's backups"));
    require(options, "at", Tr::translate("cli", "restore needs --at REV, the version to put back"));
    // A replacement address can take one backup only. A targets file could name several terminals,
    // so it is refused along with any number of addresses other than one.
    if (options.has(QStringLiteral("to")) && (options.arguments.size() != 1 || !options.targets.isEmpty()))
        usage_error(Tr::translate("cli", "restore --to ADDRESS sends one terminal's backup: give that terminal's address"));
    const std::vector<Target> sources = targets_of(options);
    // --to: the backup of the one terminal named goes to another address, a replacement unit.
    std::vector<Target> targets = sources;
    if (options.has(QStringLiteral("to"))) {
        try {
            targets = fleet::read_targets(fleet::TargetsSource{{options.to}, {}, {}, {}, {}});
        } catch (const fleet::TargetsError &error) {
            usage_error(QString::fromUtf8(error.what()));
        }
    }
    const BackupHistory history = open_history(options);
    const history::Version at = resolve(history, options.at);
    // Every terminal's backup is read and checked before the first is sent.
    std::vector<std::optional<settings_copy::BackupSet>> backups;
    try {
        if (options.skip_missing) {
            // With --skip-missing an element may be empty, for a terminal that the version does
            // not hold, so the list can still be matched with the terminals. The other branch
            // fills every element.
            backups = fleet::backups_at_if_held(history, at, sources);
        } else {
            for (settings_copy::BackupSet &backup : fleet::backups_at(history, at, sources))
                backups.emplace_back(std::move(backup));
        }
    } catch (const HistoryError &error) {
        usage_error(QString::fromUtf8(error.what()));
    }
    // Set from inside the callback because print_terminal_runs returns just the exit status, and
    // record_restore needs the individual results afterwards.
    fleet::TerminalRuns runs;
    const int status = print_terminal_runs(
        options, Tr::translate("cli", "these may be half configured"),
        [&](const fleet::TerminalObserver &observer, const fleet::StopAsked &stop) {
            runs = fleet::restore(targets, backups, at.short_id, options.jobs, options.timeout, observer, stop);
            return runs;
        });
    // The fleet's own status keeps the trace; a branch read from a shared clone is another site's to keep.
    if (!options.has(QStringLiteral("branch"))) {
        // Given sources, not targets, so that the status learns whose backup was sent. A failure
        // to record is printed but leaves the exit status alone, as the terminals have been dealt
        // with by then.
        if (const std::optional<QString> why = fleet::record_restore(history, at, sources, runs, options.lock_wait))
            print_error(*why);
    }
    return status;
}

// Writes one terminal's backup from a version into a folder. The version is read completely before
// the folder is locked, so a wrong address or revision cannot leave a half-written export behind.
int export_version(const Options &options)
{
    refuse_options(options, {"into", "at", "dir", "branch"});
    require(options, "dir", Tr::translate("cli", "export needs --dir OUT, the backup directory to write"));
    // Comes before the history is opened and the store is looked at, so a directory inside a
    // fleet's root is turned away first.
    refuse_inside_root(options);
    const TerminalAtVersion version = terminal_at_version(options, QStringLiteral("export"));
    const history::StoredBackup &backup = version.backup;

    const BackupStore store(options.dir);
    // The new set takes the folder's place whole, so a folder holding anything else is left alone.
    const QString foreign = store.first_foreign_entry();
    if (!foreign.isEmpty())
        usage_error(Tr::translate("cli", "\"%1\" holds \"%2\", which is not part of a backup; nothing was written")
                        .arg(QDir::toNativeSeparators(options.dir), foreign));
    try {
        store.refuse_enclosing_working_directory();
        // Held to the end of the try block, over recovery, writing and commit. The transaction is
        // declared later and so destroyed earlier, which means it never outlives the lock it was
        // given.
        const StoreLock lock(store, StoreLock::Purpose::Write, options.lock_wait);
        // Done before the new transaction starts and under the same lock; its notes are printed as
        // warnings and do not stop the export.
        print_warnings(store.recover(lock));
        BackupTransaction transaction(store, lock, BackupTransaction::Mode::Replace);
        // The stored texts are written under the names they have in the version. A StoreError here
        // jumps past commit().
        for (const auto &[name, text] : backup.texts)
            transaction.write_text(name, text);
        print_warnings(transaction.commit());
    } catch (const StoreError &error) {
        usage_error(QString::fromUtf8(error.what()));
    }
    Output out(options.json);
    json::JsonValue object(json::JsonValue::Object{});
    object.set("exported", version.target.text.toStdString());
    object.set("version", version.at.id.toStdString());
    object.set("dir", options.dir.toStdString());
    object.set("files", static_cast<int>(backup.texts.size()));
    out.record(object,
               Tr::translate("cli", "exported %1 at %2 into %3 (%4 files)")
                   .arg(version.target.text, version.at.short_id, options.dir, QString::number(backup.texts.size())));
    // By now the files are committed, so a failed output returns kSomeFailed although the export
    // itself is in place.
    return output_failed() ? kSomeFailed : kSucceeded;
}

} // namespace cli
