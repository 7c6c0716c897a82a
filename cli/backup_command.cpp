// backup: one terminal into a backup directory, or a fleet into ROOT with its history, push, report and hooks.
#include "command_table.h"

#include "history_access.h"

#include "fleet/fleet_night.h"
#include "fleet/schedule.h"
#include "history/backup_history.h"
#include "history/fleet_status.h"
#include "report/fleet_report.h"
#include "json/json_value.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <optional>

using namespace ip;
using history::BackupHistory;

namespace cli {
namespace {

// --nightly: the night as the fleet window's set-up for ROOT has it, as if its push, its report and its
// hooks had been given here; none of them is on the command line, which every user can read.
Options with_night_setup(const Options &given)
{
    // Without --nightly the options come back unchanged, so the caller can pass every command line
    // through here.
    if (!given.nightly)
        return given;
    // Refusing these beside --nightly leaves the set-up as their only source, so no order of
    // precedence is needed. --no-history is among them because the set-up's push, report and hooks
    // all depend on the history.
    for (const char *option : {"push", "no-history", "report", "on-failure", "on-change", "on-new-failure"}) {
        if (given.has(QLatin1String(option)))
            usage_error(Tr::translate("cli",
                                      "--nightly takes the push, the report and the hooks from the fleet's nightly "
                                      "set-up: give --%1 there, or leave --nightly out")
                            .arg(QLatin1String(option)));
    }
    if (given.into.isEmpty())
        usage_error(Tr::translate("cli", "--nightly needs --into ROOT, the fleet whose nightly set-up it runs"));
    // Two failures are told apart: a SetupError carries its own explanation, while an empty
    // optional means that no set-up was found and gets the advice to register the night again. The
    // code further down dereferences setup unchecked, so it relies on usage_error not returning.
    std::optional<fleet::Schedule> setup;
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
    // Sets one field through a member pointer and also marks the option as given. Both are needed:
    // fleet_backup asks has("push") and the like, so a value without its mark would be passed
    // over. An empty value does neither, and the option then counts as not given.
    const auto take = [&options](const char *option, QString Options::*member, const QString &value) {
        if (value.isEmpty())
            return;
        options.*member = value;
        options.given.insert(QLatin1String(option));
    };
    take("push", &Options::push, setup->push);
    // The path is turned to forward slashes, the form Qt works with, so C:\fleet\report becomes
    // C:/fleet/report on Windows. The observer's report message turns it back for display.
    take("report", &Options::report, QDir::fromNativeSeparators(setup->report));
    take("on-failure", &Options::on_failure, setup->on_failure);
    take("on-change", &Options::on_change, setup->on_change);
    take("on-new-failure", &Options::on_new_failure, setup->on_new_failure);
    return options;
}

// Works in three stages: the options are checked for contradictions, then copied into
// NightSettings, then fleet::run_night does the work and tells its progress through the observer's
// callbacks. What those print is separate from the exit status, which is put together from the
// NightOutcome at the end.
int fleet_backup(const Options &given)
{
    refuse_options(given, {"targets", "into", "jobs", "push", "no-history", "branch", "on-failure", "on-change",
                           "on-new-failure", "report", "template", "stale", "title", "nightly"});
    // The set-up is merged before the combinations are checked, so its values meet the same checks
    // as typed ones. With --nightly --template DIR, for example, the check for --report passes if
    // the set-up names a report folder and fails if it does not. From here on use options, not
    // given.
    const Options options = with_night_setup(given);
    // Reached when --targets is given without --into, since backup() sends either of the two here.
    if (options.into.isEmpty())
        usage_error(Tr::translate("cli", "backup --targets needs --into ROOT, the folder for the fleet's backups"));
    // This and the next three checks refuse what cannot work without a history. They cannot be set
    // off by values from the nightly set-up, because with_night_setup has already refused
    // --no-history beside --nightly.
    if (options.no_history && options.has(QStringLiteral("push")))
        usage_error(Tr::translate("cli", "--push sends the history, and --no-history keeps none: give one of them"));
    if (options.no_history && options.has(QStringLiteral("branch")))
        usage_error(
            Tr::translate("cli", "--branch names the history's branch, and --no-history keeps none: give one of them"));
    if (options.no_history && (options.has(QStringLiteral("on-failure")) || options.has(QStringLiteral("on-change")) ||
                               options.has(QStringLiteral("on-new-failure"))))
        usage_error(
            Tr::translate("cli", "--on-failure and --on-change follow the history step, and --no-history has none"));
    if (options.no_history && options.has(QStringLiteral("report")))
        usage_error(Tr::translate("cli", "--report shows the history, and --no-history keeps none: give one of them"));
    if (!options.has(QStringLiteral("report")) &&
        (options.has(QStringLiteral("template")) || options.has(QStringLiteral("stale"))))
        usage_error(Tr::translate("cli", "--template and --stale are for the report: give --report DIR too"));
    fleet::NightSettings settings;
    // This only describes where the terminals come from. A list that turns out to be unusable
    // shows up as a TargetsError from run_night, which is caught below.
    settings.targets = targets_source(options);
    // Without --targets or addresses, the fleet's own list: the one a scheduled run and the window share.
    if (options.targets.isEmpty() && options.arguments.isEmpty()) {
        // The file is looked for here so that the message can name the full path expected.
        // isFile() is also false for a folder of that name, which is therefore refused like a
        // missing file.
        const QString own = QDir(options.into).filePath(QLatin1String(history::kTargetsFile));
        if (!QFileInfo(own).isFile())
            usage_error(
                Tr::translate("cli",
                              "backup --into ROOT needs --targets FILE, addresses, or the fleet's own list in \"%1\"")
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
    // settings.push stays unset unless a push was asked for by option or by the nightly set-up. A
    // "-" from the set-up is treated like one that was typed.
    if (options.has(QStringLiteral("push"))) {
        // "-" takes the remote from the environment, which no other user can read, as they can a command line.
        settings.push = options.push;
        if (options.push == QStringLiteral("-")) {
            // An unset variable and one set to nothing both read as an empty string, so both end
            // in the usage error, before any terminal is contacted.
            settings.push = qEnvironmentVariable("VELMORA_PUSH_REMOTE");
            if (settings.push->isEmpty())
                usage_error(
                    Tr::translate("cli", "--push - takes the remote from VELMORA_PUSH_REMOTE, which is not set"));
        }
    }
    // applicationFilePath() gives the absolute path of the running executable, independent of the
    // working directory. It needs the QCoreApplication object to exist already; without one Qt
    // returns an empty string.
    settings.program = QCoreApplication::applicationFilePath();
    settings.on_failure = options.on_failure;
    settings.on_change = options.on_change;
    settings.on_new_failure = options.on_new_failure;
    if (!options.report.isEmpty())
        settings.report = report_settings(options, options.report);

    // Set up before the run, as its state is used twice: through lines it takes part in stopping
    // the run, and at the end it decides the exit status. lines is built from out and interrupts,
    // so it is declared after both and destroyed before them.
    InterruptWatch interrupts(Tr::translate("cli", "the backup of these was not made"));
    // Taken before any work starts, because the summary is given the beginning of the whole night
    // and not the moment it is printed.
    const QDateTime night_began = QDateTime::currentDateTime();
    Output out(options.json);
    out.set_ok_reason_aside(true);
    TerminalLines lines(out, interrupts);
    // The callbacks below capture locals such as out and options by reference. They are valid only
    // while this function runs, so the observer must not be kept beyond the call to run_night.
    fleet::NightObserver observer;
    observer.terminals = lines.observer();
    observer.notes = [](const QStringList &notes) { print_warnings(notes); };
    // Tells the outcome of the history step. made and hand_edit are independent: a run can have
    // either, both or neither, and the JSON record shows an absent one as null instead of leaving
    // the key out.
    observer.versioned = [&](const fleet::VersionOutcome &version) {
        json::JsonValue record(json::JsonValue::Object{});
        record.set("version",
                   version.made ? json::JsonValue(version.made->id.toStdString()) : json::JsonValue(nullptr));
        record.set("hand_edit",
                   version.hand_edit ? json::JsonValue(version.hand_edit->id.toStdString()) : json::JsonValue(nullptr));
        if (!version.error.isEmpty()) {
            print_error(
                Tr::translate("cli", "the backups are in place, but no version was made: %1").arg(version.error));
            // The reason goes into the record only for JSON readers; in text mode print_error has
            // already told it.
            record.set("why", QStringLiteral("failed: %1").arg(version.error).toStdString());
            if (options.json)
                out.record(record, QString());
        } else {
            QString text;
            // made is tested first, so when a hand edit was kept and the run then made its own
            // version, the text names only the run's version. The JSON record still carries both
            // ids.
            if (version.made)
                text = Tr::translate("cli", "version %1").arg(version.made->short_id);
            else if (version.hand_edit)
                text = Tr::translate("cli", "version %1 (changed outside velmora-cli); the run changed nothing more")
                           .arg(version.hand_edit->short_id);
            else
                text = Tr::translate("cli", "no new version: nothing changed");
            // The word is about the run's own version only. With a hand edit kept and nothing else
            // changed, the record holds version null, the id under hand_edit, and "nothing
            // changed" here.
            record.set("why", version.made ? "made" : "nothing changed");
            out.record(record, text);
        }
        if (!version.status_error.isEmpty())
            print_error(Tr::translate("cli", "the terminals' status was not recorded: %1").arg(version.status_error));
        // Gives JSON readers an explicit "not asked", so that a run without a push can be told
        // from one whose push failed. When a push was asked for, the pushed callback writes the
        // record instead.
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
            out.record(object, (target.name.isEmpty() ? target.text
                                                      : Tr::translate("cli", "%1 (%2)").arg(target.text, target.name)) +
                                   Tr::translate("cli", " out of service: not backed up"));
        }
    };
    // The summary is printed from inside the run, as soon as the terminals are done, so only the
    // terminal counts are taken from the outcome here.
    observer.terminals_done = [&](const fleet::NightOutcome &night) {
        out.summary(night.terminals.ok, night.terminals.failed, night.terminals.skipped, night_began);
    };
    // Each outcome comes in two wordings: push.line goes into the JSON record as the reason, and
    // push.said is what the user reads. A failure is told through print_error, and its record is
    // then written only with --json.
    observer.pushed = [&](const fleet::PushOutcome &push, const QString &remote, const QString &branch) {
        json::JsonValue record(json::JsonValue::Object{});
        record.set("remote", remote.toStdString());
        record.set("branch", branch.toStdString());
        record.set("push", push.pushed ? "done" : "failed");
        record.set("reason", push.line.toStdString());
        if (push.pushed) {
            out.record(record, push.said);
        } else {
            print_error(push.said);
            if (options.json)
                out.record(record, QString());
        }
    };
    // An empty written means that the report failed, and error then says why. On success the
    // number is filled in before the path on purpose: arg() replaces markers in the text as it
    // stands, so a folder name containing "%2" would be altered if the path went in first.
    observer.reported = [&](const std::optional<report::Summary> &written, const QString &error) {
        if (written)
            out.text_only(Tr::translate("cli", "report: %1 terminal(s) in %2")
                              .arg(written->terminals)
                              .arg(QDir::toNativeSeparators(options.report)));
        else
            print_error(Tr::translate("cli", "the report was not written; the last one is as it was: %1").arg(error));
    };
    // Hooks that succeed stay silent; a failed one is named by the option that set it. The exit
    // status gets its share later, from night.hooks.
    observer.hook_ran = [](const fleet::HookRun &ran) {
        if (!ran.outcome.ok)
            print_error(Tr::translate("cli", "--%1 failed: %2; the backups and the history are as they were")
                            .arg(ran.option, ran.outcome.line));
    };
    fleet::NightOutcome night;
    // Whatever makes the run impossible as asked is turned into a usage error here. Handlers are
    // tried from the top, so keep NotAFleet above FleetError: its text comes from why().said(),
    // not from what().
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
    // Skipped terminals count like failed ones, and so does output that could not be written: a
    // caller reading the output must not take a cut-off result for success.
    int status =
        night.terminals.failed == 0 && night.terminals.skipped == 0 && !out.broken() ? kSucceeded : kSomeFailed;
    // The parts are joined as bits, so each can be read from the sum. A failed terminal with a
    // failed push gives 1 | 4 = 5, and a failed hook on top makes it 13.
    if (night.history_failed())
        status |= kHistoryFailed;
    // Two failed hooks set the same bit, so the status still rises by 8 only. This is why it is
    // or-ed and not added.
    for (const fleet::HookRun &ran : night.hooks) {
        if (!ran.outcome.ok)
            status |= kHookFailed;
    }
    if (out.broken())
        status |= kSomeFailed;
    // An interruption replaces the whole status instead of joining the bits, so 130 says nothing
    // about terminals or hooks that failed before it.
    return interrupts.interrupted() ? kInterrupted : status;
}

// Chooses between the two forms of the command. "backup A --into ROOT" goes to fleet_backup with A
// as an argument, even for a single terminal; "backup A --dir D" stays here and writes a plain
// backup directory without a history.
int backup(const Options &options)
{
    // Into a fleet's folder: from a targets file, or the addresses given (backup ADDRESS --into ROOT).
    if (!options.targets.isEmpty() || options.has(QStringLiteral("into")))
        return fleet_backup(options);
    refuse_options(options, {"dir"});
    // No address and two addresses are both refused, as one directory holds the backup of one
    // terminal.
    if (options.arguments.size() != 1)
        usage_error(Tr::translate("cli", "backup takes one address (or --targets FILE --into ROOT)"));
    const std::vector<Target> targets = targets_of(options);
    // This check and the store's own come before the client is made, so a directory that may not
    // be written is refused without contacting the terminal.
    refuse_inside_root(options);
    const BackupStore store(options.dir);
    try {
        store.refuse_enclosing_working_directory();
    } catch (const StoreError &error) {
        usage_error(QString::fromUtf8(error.what()));
    }
    const TerminalClient client(options.timeout);
    // A single terminal goes through the same helper that takes a list, with a list of one, and
    // the helper's result becomes the exit status. The lambda borrows store and client, which live
    // until it returns.
    return for_each_terminal(options, targets, Tr::translate("cli", "the backup of these was not made"),
                             [&](const Target &target) {
                                 return settings_copy::back_up(target.text, store, client, store_options(options));
                             });
}

} // namespace

// QT_TRANSLATE_NOOP only marks a text for translation; the lookup happens when it is shown. The
// lookup goes by the exact English wording, so changing even one word here loses the translation
// until the translation files follow. The usage and example strings are not marked and stay the
// same in every language.
extern const Command kBackupCommand = {
    "backup",
    {"backup ADDRESS [--dir DIR]\n"
     "  velmora-cli backup (--targets FILE | ADDRESS...) --into ROOT [--jobs N]\n"
     "                     [--push REMOTE | --no-history | --nightly]",
     QT_TRANSLATE_NOOP("help", "Reads a terminal's UI configuration and its six UI resources into a backup\n"
                               "directory (default: data), or each terminal of a fleet into ROOT/<address, \":\"\n"
                               "as \"_\">. A backup replaces the earlier one whole, or not at all; a failed fleet\n"
                               "backup leaves the terminal's last folder as it was. ROOT is a git repository:\n"
                               "each fleet backup that changed something becomes a version, one commit named\n"
                               "\"backup: N ok, M failed\" with a line per terminal (see history, diff --at,\n"
                               "restore, export). What was changed in ROOT by hand since is kept first, as a\n"
                               "version \"changed outside velmora-cli\". A version holds the terminals' folders\n"
                               "and their seven files, nothing else, on ROOT's one branch. ROOT may not be the\n"
                               "working directory, a folder above it or the home folder; --into makes ROOT\n"
                               "itself, never a missing folder above it. ROOT is a fleet's folder that velmora\n"
                               "made, an empty folder or a new one: another repository, a .git folder and a\n"
                               "folder inside a repository or a fleet are refused. Addresses given with --into\n"
                               "are backed up alone: the fleet's other terminals keep their status. A backup\n"
                               "directory inside a ROOT is written by --into only."),
     QT_TRANSLATE_NOOP("help", "  --dir DIR        the backup directory of one terminal (default: data)\n"
                               "  --targets FILE   the fleet's terminals, one per line (- for standard input)\n"
                               "  --into ROOT      the folder that holds the fleet's backups and their history\n"
                               "  --jobs N         terminals at once (default: 4)\n"
                               "  --push REMOTE    then push the history's branch to REMOTE: a path or URL of a\n"
                               "                   bare repository, the name of a remote in ROOT's git\n"
                               "                   configuration, or - for the URL in the environment variable\n"
                               "                   VELMORA_PUSH_REMOTE (a login in it stays off the command\n"
                               "                   line)\n"
                               "  --branch NAME    the branch of a new ROOT's history (default: main); a site\n"
                               "                   that shares a central repository with others uses its own.\n"
                               "                   ROOT keeps it: later runs need not repeat it\n"
                               "  --no-history     plain folders: no version is made\n"
                               "  --on-failure CMD after the history step, run CMD (sh -c; cmd /c on Windows)\n"
                               "                   if a terminal, the commit or the push failed\n"
                               "  --on-change CMD  after the history step, run CMD if the run made a version (a\n"
                               "                   hand edit's too)\n"
                               "  --on-new-failure CMD\n"
                               "                   run CMD only if a terminal failed that did not the night\n"
                               "                   before, or the push failed: a known-dead terminal does not\n"
                               "                   mail every night. Each hook gets VELMORA_FAILED,\n"
                               "                   VELMORA_NEWLY_FAILED, VELMORA_RECOVERED and VELMORA_CHANGED\n"
                               "                   (addresses), VELMORA_VERSION, VELMORA_PUSH (done, failed, not\n"
                               "                   asked), VELMORA_ROOT, VELMORA_RESULTS (a JSON file of every\n"
                               "                   terminal's result) and VELMORA_SUMMARY (the night told in\n"
                               "                   the user's language, for a mail); each may run for 60 s\n"
                               "  --report DIR     then write the fleet's report into DIR (see report), with\n"
                               "                   --template DIR\n"
                               "  --nightly        the push, the report and the hooks that velmora-fleet keeps\n"
                               "                   for ROOT in the user's own configuration folder: what the\n"
                               "                   nightly entry it registers runs\n"
                               "  --timeout S      seconds a terminal or the push may stay silent (default: 10;\n"
                               "                   12 times that in all)\n"
                               "  --wait S         seconds to wait for a backup directory another process is\n"
                               "                   using (default: 10)\n"
                               "  --json           JSON lines instead of text\n"),
     "  velmora-cli backup 192.168.10.21 --dir template\n"
     "  velmora-cli backup --targets entrance.txt --into nightly --push /srv/c.git\n"
     "  velmora-cli backup --into osaka --branch osaka --push /srv/c.git\n",
     QT_TRANSLATE_NOOP("help", "  1    a terminal failed, or standard output could not be written\n"
                               "  4    (a fleet) the version could not be made, the status recorded, the push\n"
                               "       made or the report written\n"
                               "  8    (a fleet) --on-failure or --on-change failed or ran out of time 4 and 8\n"
                               "       add to 1 and to each other: 5 is a terminal and the push, and so on\n"
                               "  130  interrupted: the terminals in flight finished, the others were skipped\n")},
    "dir targets into jobs push branch no-history on-failure on-change on-new-failure report template nightly timeout "
    "wait json",
    &backup,
};

// Does the push in a process of its own and speaks to the parent in lines on standard output. The
// first character gives the kind of line: "." for a sign of life, "=" or "!" for the outcome, "~"
// for its translation. The exit status tells only success or failure; the reason is in the text.
int push_worker(const QString &root)
{
    const QString remote = qEnvironmentVariable("VELMORA_PUSH_REMOTE");
    // The parent reads the outcome from standard output: "= " what the remote holds, or "! " why the push
    // did not go, in English (for --json and the status), then "~ " the same in the user's language.
    const auto tell = [](char sign, const i18n::Phrase &phrase) {
        // simplified() turns line breaks and runs of spaces into single spaces. The parent reads
        // line by line, so an error message of three lines would otherwise look like three
        // separate messages.
        const QByteArray text = QByteArray(1, sign) + ' ' + phrase.english().simplified().toUtf8() + "\n~ " +
                                phrase.said().simplified().toUtf8() + '\n';
        std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
        // Standard output to a pipe is normally buffered in blocks, so without the flush the
        // parent might see nothing until this process ends. The signs of life below are flushed
        // for the same reason: late ones would be useless.
        std::fflush(stdout);
    };
    // Opening the history is inside the try too, so a folder that cannot be opened is also
    // reported with "!". push() finishes before tell() is called, hence "=" comes after the last
    // "." and is not written at all if the push throws.
    try {
        const BackupHistory history = BackupHistory::open(root);
        // Each sign of life is a line, so that the parent knows the remote is still answering.
        tell('=', history.push(remote,
                               [] {
                                   std::fputs(".\n", stdout);
                                   std::fflush(stdout);
                               },
                               {history::status_branch(history.branch())}));
        return kSucceeded;
    } catch (const history::PushRefused &refused) {
        // A PushRefused already holds its reason as a phrase in both languages, so it needs its
        // own handler ahead of the general one.
        tell('!', refused.why());
        return kSomeFailed;
    } catch (const std::exception &error) {
        // The text of any other exception may quote the remote's URL, which can contain a login.
        // It therefore passes through without_secrets, together with the remote, before it reaches
        // the parent.
        tell('!', history::without_secrets(QString::fromUtf8(error.what()), remote));
        return kSomeFailed;
    }
}
} // namespace cli
