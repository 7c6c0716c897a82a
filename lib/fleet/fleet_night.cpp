/*
 * Runs one backup night from the target list to the hooks, handing its caller each step's result
 * through observers that may be unset. run_night() sorts the listed terminals, has a FleetBackup
 * back up the active ones, then lets it commit a version, push it, writes the report and at last
 * runs the hooks. The steps share one NightOutcome that fills as they go, so each may read only
 * what earlier steps have set. Push and report failures are kept in it as values and the night
 * goes on; what the target list, the report check or the start of the run throws goes to the
 * caller.
 */
#include "fleet/fleet_night.h"

#include "history/backup_history.h"
#include "ip/terminal_client.h"
#include "json/json_writer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QProcessEnvironment>
#include <QTemporaryFile>

namespace fleet {
namespace {

// Every terminal's result, for the hooks to read.
QByteArray results_json(const std::vector<TerminalResult> &results, const std::vector<Target> &targets,
                        const VersionOutcome &version, const std::optional<PushOutcome> &push)
{
    // Results and targets are paired by index, so both must be in the same order; the loop ends
    // with the shorter of the two.
    json::JsonValue list(json::JsonValue::Array{});
    for (std::size_t i = 0; i < results.size() && i < targets.size(); ++i) {
        json::JsonValue object(json::JsonValue::Object{});
        object.set("address", results[i].address.toStdString());
        object.set("name", targets[i].name.toStdString());
        object.set("result", results[i].word.toStdString());
        object.set("reason", results[i].reason.toStdString());
        // `changed` holds normalised addresses, and a result is named by its normalised address,
        // so the plain text comparison matches.
        object.set("changed", version.changed.contains(results[i].address));
        list.as_array().push_back(std::move(object));
    }
    json::JsonValue root(json::JsonValue::Object{});
    // Null unless the run itself made a version: a kept hand edit alone does not count here,
    // whereas VELMORA_VERSION falls back on it.
    root.set("version", version.made ? json::JsonValue(version.made->id.toStdString()) : json::JsonValue(nullptr));
    root.set("results", std::move(list));
    root.set("push", !push ? "not asked" : push->pushed ? "done" : "failed");
    return QByteArray::fromStdString(json::to_json_text(root)) + '\n';
}

// An empty list is not passed on, so callers hand over whatever they have without looking first.
void tell(const NightObserver &observer, const QStringList &notes)
{
    if (observer.notes && !notes.isEmpty())
        observer.notes(notes);
}

// The night told for a mail, in the user's language: how it went, then every terminal, worst first, by
// name and address, with its state, and why and since when for one that fails.
QString night_summary(const std::vector<Target> &targets, const NightSettings &settings, const NightOutcome &outcome,
                      const QDateTime &began)
{
    // Brings UTC and local times alike to the reader's clock, so that times from different sources
    // can be compared within one text.
    const auto local = [](const QDateTime &time) { return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")); };
    // Needs a finished history step: run_night() returns before the hooks when history is off, so
    // the version is set here.
    const VersionOutcome &version = *outcome.version;
    QString text = QCoreApplication::translate("night", "Velmora: the night of %1 in %2: %3 ok, %4 failed")
                       .arg(local(began), QDir::toNativeSeparators(QDir(settings.root).absolutePath()),
                            QString::number(outcome.terminals.ok), QString::number(outcome.terminals.failed));
    if (outcome.terminals.skipped > 0)
        text += QCoreApplication::translate("night", ", %1 skipped").arg(outcome.terminals.skipped);
    text += u'\n';
    if (!version.newly_failed.isEmpty())
        text += QCoreApplication::translate("night", "Newly failed: %1\n").arg(version.newly_failed.join(QStringLiteral(", ")));
    if (!version.recovered.isEmpty())
        text += QCoreApplication::translate("night", "Recovered: %1\n").arg(version.recovered.join(QStringLiteral(", ")));
    // The run's own version comes first; when the run changed nothing but kept a hand edit, that
    // one is named instead.
    const std::optional<history::Version> &latest = version.made ? version.made : version.hand_edit;
    text += latest ? QCoreApplication::translate("night", "Version: %1\n").arg(latest->short_id)
                   : QCoreApplication::translate("night", "Version: none (nothing changed)\n");
    if (!version.error.isEmpty())
        text += QCoreApplication::translate("night", "No version could be made: %1\n").arg(version.error);
    if (outcome.push)
        text += outcome.push->pushed ? QCoreApplication::translate("night", "Push: done (%1)\n").arg(outcome.push->said)
                                     : QCoreApplication::translate("night", "Push: FAILED: %1\n").arg(outcome.push->said);
    text += u'\n';
    std::map<QString, QString> names;
    for (const Target &target : targets)
        names[target.endpoint.normalized()] = target.name;
    // One moment serves both the sorting and the states, so that a terminal cannot be sorted by
    // one state and shown with another.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const history::TerminalStatus &terminal : history::worst_first(version.status, std::nullopt, now)) {
        const QString who = terminal.name.isEmpty() ? terminal.address
                                                    : QCoreApplication::translate("night", "%1 (%2)").arg(terminal.address, terminal.name);
        QString state;
        switch (history::state_of(terminal, std::nullopt, now)) {
        case history::State::Failing:
            // Qt puts the count in place of %n and lets a translation choose its plural form: 3
            // gives "failing: 3 run(s) in a row" where no translation is loaded.
            state = QCoreApplication::translate("status", "failing: %n run(s) in a row", nullptr, terminal.consecutive_failures);
            break;
        case history::State::NeverBackedUp:
            state = QCoreApplication::translate("status", "never backed up (%n failure(s))", nullptr, terminal.consecutive_failures);
            break;
        case history::State::Stale:
        case history::State::Ok:
            state = QCoreApplication::translate("status", "ok");
            break;
        case history::State::OutOfService:
            state = QCoreApplication::translate("status", "out of service");
            break;
        }
        text += QCoreApplication::translate("night", "%1: %2").arg(who, state);
        // Depends on the count, not on the state, so a resting terminal whose kept record has
        // failures shows them too. Without a valid start of the failures the last one's time
        // stands in, and a cause known by its kind is preferred to the recorded text.
        if (terminal.consecutive_failures > 0)
            text += QCoreApplication::translate("night", ", since %1: %2")
                        .arg(local(terminal.failing_since.isValid() ? terminal.failing_since : terminal.last_failure),
                             terminal.last_failure_cause ? ip::describe(terminal.last_failure_cause)
                                                         : terminal.last_failure_reason);
        text += u'\n';
    }
    return text;
}

// The flush matters: a hook is another process and reads the file by name while it is still open
// here, so bytes left in Qt's buffer would be missing for it. A short write counts as failure too.
bool write_temporary(QTemporaryFile &file, const QByteArray &bytes)
{
    return file.open() && file.write(bytes) == bytes.size() && file.flush();
}

void run_hooks(const std::vector<Target> &targets, const NightSettings &settings, const NightObserver &observer,
               const StopAsked &stop, NightOutcome &outcome, const QDateTime &began)
{
    const VersionOutcome &version = *outcome.version;
    // A skipped terminal counts as a failure, and so does a failed version, status record, push or
    // report: with 5 ok and 0 failed, a failed push still runs the on-failure hook.
    const bool any_failed = outcome.terminals.failed > 0 || outcome.terminals.skipped > 0 || outcome.history_failed();
    const bool made = version.made || version.hand_edit;
    const bool push_failed = outcome.push && !outcome.push->pushed;
    const bool on_failure = any_failed && !settings.on_failure.isEmpty();
    const bool on_change = made && !settings.on_change.isEmpty();
    // A terminal known to be dead does not mail every night: only what is new does.
    const bool on_new_failure = (!version.newly_failed.isEmpty() || push_failed) && !settings.on_new_failure.isEmpty();
    if (!on_failure && !on_change && !on_new_failure)
        return;
    // A stop asked during the terminals was for them: the hooks still say how the night went. One asked
    // while a hook runs ends it.
    const bool stopped_before = stop && stop().has_value();
    // Both files are removed when their objects go out of scope at the end of this function. They
    // must outlive the hook calls below, and what a hook leaves running in the background may find
    // them gone.
    QTemporaryFile results_file(QDir::tempPath() + QStringLiteral("/velmora-results-XXXXXX.json"));
    // A failed write is told to the observer, and the hooks run all the same.
    if (!write_temporary(results_file, results_json(outcome.terminals.results, targets, version, outcome.push)))
        tell(observer, {QCoreApplication::translate("night", "cannot write the results for the hooks: %1")
                            .arg(results_file.errorString())});
    QTemporaryFile summary_file(QDir::tempPath() + QStringLiteral("/velmora-summary-XXXXXX.txt"));
    if (!write_temporary(summary_file, night_summary(targets, settings, outcome, began).toUtf8()))
        tell(observer, {QCoreApplication::translate("night", "cannot write the night's summary for the hooks: %1")
                            .arg(summary_file.errorString())});
    QStringList failed_addresses;
    for (const TerminalResult &result : outcome.terminals.results) {
        // Takes in the skipped ones as well as the failed.
        if (result.word != QStringLiteral("ok"))
            failed_addresses << result.address;
    }
    // Starts from this program's own environment, so that a hook keeps its PATH and the like; the
    // one copy serves all three hooks.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELMORA_FAILED"), failed_addresses.join(u' '));
    environment.insert(QStringLiteral("VELMORA_CHANGED"), version.changed.join(u' '));
    const std::optional<history::Version> &latest = version.made ? version.made : version.hand_edit;
    environment.insert(QStringLiteral("VELMORA_VERSION"), latest ? latest->id : QString());
    environment.insert(QStringLiteral("VELMORA_ROOT"), QDir::toNativeSeparators(QDir(settings.root).absolutePath()));
    environment.insert(QStringLiteral("VELMORA_RESULTS"), QDir::toNativeSeparators(results_file.fileName()));
    environment.insert(QStringLiteral("VELMORA_SUMMARY"), QDir::toNativeSeparators(summary_file.fileName()));
    environment.insert(QStringLiteral("VELMORA_NEWLY_FAILED"), version.newly_failed.join(u' '));
    environment.insert(QStringLiteral("VELMORA_RECOVERED"), version.recovered.join(u' '));
    environment.insert(QStringLiteral("VELMORA_PUSH"), !outcome.push         ? QStringLiteral("not asked")
                                                       : outcome.push->pushed ? QStringLiteral("done")
                                                                              : QStringLiteral("failed"));
    // Runs one hook to its end before the next starts, so three hooks may take three times
    // kHookTime. An interrupt ends the running hook, not the series: the next one still starts,
    // and is ended at an early poll if `stop` still answers.
    const auto hook = [&](const QString &option, const QString &command) {
        HookRun ran{option, run_hook(command, environment, kHookTime, [&] { return !stopped_before && stop && stop().has_value(); })};
        // Told before the move below, which leaves `ran` without its contents.
        if (observer.hook_ran)
            observer.hook_ran(ran);
        outcome.hooks.push_back(std::move(ran));
    };
    // One night can run all three: a newly failed terminal beside a changed one sets off each that
    // has a command.
    if (on_failure)
        hook(QStringLiteral("on-failure"), settings.on_failure);
    if (on_change)
        hook(QStringLiteral("on-change"), settings.on_change);
    if (on_new_failure)
        hook(QStringLiteral("on-new-failure"), settings.on_new_failure);
}

} // namespace

// Covers what comes after the terminals, except the hooks, whose on-failure condition is decided
// by this. A step that was not asked for is no failure: with history off, version and push are
// empty and this is false.
bool NightOutcome::history_failed() const
{
    return (version && (!version->error.isEmpty() || !version->status_error.isEmpty())) ||
           (push && !push->pushed) || !report_error.isEmpty();
}

// One line for each step that went wrong, failed terminals left out. Hooks are named by their
// option, as in "--on-change failed: it ended with exit status 2".
QStringList NightOutcome::problems() const
{
    QStringList lines;
    if (version && !version->error.isEmpty())
        lines << QCoreApplication::translate("night", "no version was made: %1").arg(version->error);
    if (version && !version->status_error.isEmpty())
        lines << QCoreApplication::translate("night", "the terminals' status was not recorded: %1").arg(version->status_error);
    if (push && !push->pushed)
        lines << push->said;
    if (!report_error.isEmpty())
        lines << QCoreApplication::translate("night", "the report was not written; the last one is as it was: %1")
                     .arg(report_error);
    for (const HookRun &hook : hooks) {
        if (!hook.outcome.ok)
            lines << QCoreApplication::translate("night", "--%1 failed: %2").arg(hook.option, hook.outcome.line);
    }
    return lines;
}

NightOutcome run_night(const NightSettings &settings, const NightObserver &observer, const StopAsked &stop)
{
    const QDateTime began = QDateTime::currentDateTime();
    std::vector<Target> targets;
    std::vector<Target> resting;
    std::vector<Target> left_alone;
    // Out of service is tested first, so a resting terminal stays resting even when `only` names
    // it. With A, B and a resting C listed and `only` holding A, A is backed up, B left alone and
    // C resting. `only` must hold normalised addresses, and an empty one means the whole list.
    for (Target &target : read_targets(settings.targets)) {
        if (target.out_of_service)
            resting.push_back(std::move(target));
        else if (!settings.only.isEmpty() && !settings.only.contains(target.endpoint.normalized()))
            left_alone.push_back(std::move(target));
        else
            targets.push_back(std::move(target));
    }
    // Comes before ROOT is locked or written to, so that a report refused here ends the night with
    // nothing begun.
    if (settings.report)
        report::check_out(*settings.report);
    Settings run_settings;
    run_settings.root = settings.root;
    run_settings.history = settings.history;
    run_settings.branch = settings.branch;
    run_settings.lock_wait = settings.lock_wait;
    run_settings.timeout = settings.timeout;
    FleetBackup run(run_settings);
    // Must come before the first back_up(): it takes ROOT's lock and opens the history that
    // finish() commits to.
    run.begin();
    tell(observer, run.take_notes());

    NightOutcome outcome;
    if (observer.out_of_service && !resting.empty())
        observer.out_of_service(resting);
    // The one client serves all terminals, even those backed up at the same time, and back_up()
    // takes it as const.
    const ip::TerminalClient client(settings.timeout);
    outcome.terminals = run_terminals(
        targets, settings.jobs, [&](const Target &target) { return run.back_up(target.endpoint, client); },
        observer.terminals, stop);
    if (observer.terminals_done)
        observer.terminals_done(outcome);
    // Without history the night ends here: no push, report or hooks, even when the settings ask
    // for them, and `version` stays empty.
    if (!settings.history)
        return outcome;

    // The history step runs after a stop as well: what was backed up is versioned, and ROOT stays whole.
    std::vector<Member> members;
    // Keeps the targets' order, because finish() matches members with results by position.
    for (const Target &target : targets)
        members.push_back({target.endpoint.normalized(), history::folder_of_address(target.endpoint), target.name});
    std::vector<Member> resting_members;
    for (const Target &target : resting)
        resting_members.push_back(
            {target.endpoint.normalized(), history::folder_of_address(target.endpoint), target.name});
    std::vector<Member> other_members;
    for (const Target &target : left_alone)
        other_members.push_back(
            {target.endpoint.normalized(), history::folder_of_address(target.endpoint), target.name});
    outcome.version =
        run.finish(members, outcome.terminals.results, resting_members, other_members, settings.keep_unnamed);
    tell(observer, run.take_notes());
    if (observer.versioned)
        observer.versioned(*outcome.version);

    if (settings.push) {
        // A remote that ROOT's git configuration names keeps its URL, and any login in it, off the command line.
        QString remote = *settings.push;
        // history() is not null here, since a night without history has returned above. A remote
        // that the configuration does not name is used as given.
        if (const std::optional<QString> url = run.history()->configured_remote(remote))
            remote = *url;
        // The observer gets this form for showing, while the push itself gets the full remote.
        outcome.push_remote = history::shown_remote(remote);
        // Comes after finish(), so that tonight's version goes along. A push that fails is an
        // outcome with `pushed` false, and the report and hooks still follow.
        outcome.push = run.push(remote, settings.program);
        if (observer.pushed)
            observer.pushed(*outcome.push, outcome.push_remote, run.history()->branch());
    }
    if (settings.report) {
        try {
            outcome.report = report::write_report(*settings.report);
        } catch (const std::exception &error) {
            // Kept as text so that the hooks still run; history_failed() then turns true, which
            // sets off on-failure.
            outcome.report_error = QString::fromUtf8(error.what());
        }
        if (observer.reported)
            observer.reported(outcome.report, outcome.report_error);
    }
    // Last, because the hooks tell how the version, the push and the report went; their own
    // results are added to the outcome, where problems() finds them.
    run_hooks(targets, settings, observer, stop, outcome, began);
    return outcome;
}

} // namespace fleet
