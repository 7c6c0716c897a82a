#include "fleet/fleet_night.h"

#include "history/backup_history.h"
#include "ip/terminal_client.h"
#include "json/json_writer.h"

#include <QDir>
#include <QProcessEnvironment>
#include <QTemporaryFile>

namespace fleet {
namespace {

// Every terminal's result, for the hooks to read.
QByteArray results_json(const std::vector<TerminalResult> &results, const std::vector<Target> &targets,
                        const VersionOutcome &version)
{
    json::JsonValue list(json::JsonValue::Array{});
    for (std::size_t i = 0; i < results.size() && i < targets.size(); ++i) {
        json::JsonValue object(json::JsonValue::Object{});
        object.set("address", results[i].address.toStdString());
        object.set("name", targets[i].name.toStdString());
        object.set("result", results[i].word.toStdString());
        object.set("reason", results[i].reason.toStdString());
        object.set("changed", version.changed.contains(results[i].address));
        list.as_array().push_back(std::move(object));
    }
    json::JsonValue root(json::JsonValue::Object{});
    root.set("version", version.made ? json::JsonValue(version.made->id.toStdString()) : json::JsonValue(nullptr));
    root.set("results", std::move(list));
    return QByteArray::fromStdString(json::to_json_text(root)) + '\n';
}

void tell(const NightObserver &observer, const QStringList &notes)
{
    if (observer.notes && !notes.isEmpty())
        observer.notes(notes);
}

void run_hooks(const std::vector<Target> &targets, const NightSettings &settings, const NightObserver &observer,
               const StopAsked &stop, NightOutcome &outcome)
{
    const VersionOutcome &version = *outcome.version;
    const bool any_failed = outcome.terminals.failed > 0 || outcome.terminals.skipped > 0 || outcome.history_failed();
    const bool made = version.made || version.hand_edit;
    const bool on_failure = any_failed && !settings.on_failure.isEmpty();
    const bool on_change = made && !settings.on_change.isEmpty();
    if (!on_failure && !on_change)
        return;
    // A stop asked during the terminals was for them: the hooks still say how the night went. One asked
    // while a hook runs ends it.
    const bool stopped_before = stop && stop().has_value();
    QTemporaryFile results_file(QDir::tempPath() + QStringLiteral("/velmora-results-XXXXXX.json"));
    const QByteArray results_text = results_json(outcome.terminals.results, targets, version);
    if (!results_file.open() || results_file.write(results_text) != results_text.size() || !results_file.flush())
        tell(observer, {QStringLiteral("cannot write the results for the hooks: %1").arg(results_file.errorString())});
    QStringList failed_addresses;
    for (const TerminalResult &result : outcome.terminals.results) {
        if (result.word != QStringLiteral("ok"))
            failed_addresses << result.address;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELMORA_FAILED"), failed_addresses.join(u' '));
    environment.insert(QStringLiteral("VELMORA_CHANGED"), version.changed.join(u' '));
    const std::optional<history::Version> &latest = version.made ? version.made : version.hand_edit;
    environment.insert(QStringLiteral("VELMORA_VERSION"), latest ? latest->id : QString());
    environment.insert(QStringLiteral("VELMORA_ROOT"), QDir::toNativeSeparators(QDir(settings.root).absolutePath()));
    environment.insert(QStringLiteral("VELMORA_RESULTS"), QDir::toNativeSeparators(results_file.fileName()));
    const auto hook = [&](const QString &option, const QString &command) {
        HookRun ran{option, run_hook(command, environment, kHookTime, [&] { return !stopped_before && stop && stop().has_value(); })};
        if (observer.hook_ran)
            observer.hook_ran(ran);
        outcome.hooks.push_back(std::move(ran));
    };
    if (on_failure)
        hook(QStringLiteral("on-failure"), settings.on_failure);
    if (on_change)
        hook(QStringLiteral("on-change"), settings.on_change);
}

} // namespace

bool NightOutcome::history_failed() const
{
    return (version && (!version->error.isEmpty() || !version->status_error.isEmpty())) ||
           (push && !push->pushed) || !report_error.isEmpty();
}

NightOutcome run_night(const NightSettings &settings, const NightObserver &observer, const StopAsked &stop)
{
    std::vector<Target> targets;
    std::vector<Target> resting;
    for (Target &target : read_targets(settings.targets))
        (target.out_of_service ? resting : targets).push_back(std::move(target));
    if (settings.report)
        report::check_out(*settings.report);
    Settings run_settings;
    run_settings.root = settings.root;
    run_settings.history = settings.history;
    run_settings.branch = settings.branch;
    run_settings.lock_wait = settings.lock_wait;
    run_settings.timeout = settings.timeout;
    FleetBackup run(run_settings);
    run.begin();
    tell(observer, run.take_notes());

    NightOutcome outcome;
    if (observer.out_of_service && !resting.empty())
        observer.out_of_service(resting);
    const ip::TerminalClient client(settings.timeout);
    outcome.terminals = run_terminals(
        targets, settings.jobs, [&](const Target &target) { return run.back_up(target.endpoint, client); },
        observer.terminals, stop);
    if (observer.terminals_done)
        observer.terminals_done(outcome);
    if (!settings.history)
        return outcome;

    // The history step runs after a stop as well: what was backed up is versioned, and ROOT stays whole.
    std::vector<Member> members;
    for (const Target &target : targets)
        members.push_back({target.endpoint.normalized(), history::folder_for(target.endpoint), target.name});
    std::vector<Member> resting_members;
    for (const Target &target : resting)
        resting_members.push_back({target.endpoint.normalized(), history::folder_for(target.endpoint), target.name});
    outcome.version = run.finish(members, outcome.terminals.results, resting_members);
    tell(observer, run.take_notes());
    if (observer.versioned)
        observer.versioned(*outcome.version);

    if (settings.push) {
        // A remote that ROOT's git configuration names keeps its URL, and any login in it, off the command line.
        QString remote = *settings.push;
        if (const std::optional<QString> url = run.history()->configured_remote(remote))
            remote = *url;
        outcome.push_remote = history::shown_remote(remote);
        outcome.push = run.push(remote, settings.program);
        if (observer.pushed)
            observer.pushed(*outcome.push, outcome.push_remote, run.history()->branch());
    }
    if (settings.report) {
        try {
            outcome.report = report::write_report(*settings.report);
        } catch (const std::exception &error) {
            outcome.report_error = QString::fromUtf8(error.what());
        }
        if (observer.reported)
            observer.reported(outcome.report, outcome.report_error);
    }
    run_hooks(targets, settings, observer, stop, outcome);
    return outcome;
}

} // namespace fleet
