// status: each terminal of a fleet as its last backup run left it.
#include "command_table.h"

#include "history_access.h"

#include "history/backup_history.h"
#include "history/fleet_status.h"
#include "json/json_reader.h"
#include "json/json_value.h"

#include <QDir>

#include <optional>

using history::BackupHistory;
using history::HistoryError;

namespace cli {
namespace {

// Reads a fleet's recorded status from the history and prints one record per terminal, worst
// first, then a summary of counts. The status file is parsed into one FleetStatus, and a single
// reference time is chosen from it: now, or the last night when the nightly run has stopped.
// Ordering, state and staleness are all judged against that time. For each terminal a text line
// and a JSON object are built side by side and handed to Output together, which prints the one
// that suits its mode. The exit status reports staleness or failed output, not failing terminals
// as such.
int status(const Options &options)
{
    refuse_options(options, {"into", "branch", "stale"});
    require(options, "into", Tr::translate("cli", "status needs --into ROOT, the folder of a fleet's backups"));
    if (!options.arguments.isEmpty())
        usage_error(Tr::translate("cli", "status takes no address"));
    // Has to come before the first line is printed, so that a reader such as head may close the
    // pipe early without the command ending as failed.
    reader_may_leave();
    const BackupHistory history = open_history(options);
    // Without --branch the status is that of the history's own branch.
    const QString branch = options.has(QStringLiteral("branch")) ? options.branch : history.branch();
    std::optional<QByteArray> text;
    history::FleetStatus fleet_status;
    try {
        // The status is kept on a branch of its own beside the versions, so its name is derived
        // from the fleet's branch and the file is read from the history rather than from the
        // folders.
        text = history.read_side_file(history::status_branch(branch), QLatin1String(history::kStatusFile),
                                      history::kMaxStatusBytes);
        if (!text)
            usage_error(Tr::translate("cli",
                                      "\"%1\" holds no status of branch \"%2\" yet: no fleet backup with history has "
                                      "run there (in a clone, fetch the branch %3)")
                            .arg(QDir::toNativeSeparators(options.into), branch, history::status_branch(branch)));
        fleet_status = history::parse_status(*text);
    } catch (const HistoryError &error) {
        usage_error(QString::fromUtf8(error.what()));
    } catch (const std::runtime_error &error) {
        usage_error(Tr::translate("cli", "the status of \"%1\" cannot be read: %2")
                        .arg(QDir::toNativeSeparators(options.into), QString::fromUtf8(error.what())));
    }
    // Taken once, so that a long list is not judged by a clock that moves between terminals.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Times for people: local time to the minute, and "never" for an invalid one. The JSON fields
    // have their own lambda further down, which uses UTC and null.
    const auto local = [](const QDateTime &time) {
        return time.isValid() ? time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                              : QCoreApplication::translate("status", "never");
    };
    Output out(options.json);
    // Indexing the map creates a missing state with the value 0, so the summary can read each
    // state without checking that a terminal had it.
    std::map<history::State, int> counts;
    // A nightly run that stopped is said once, and the terminals are judged as of its last night.
    const bool stopped = history::job_stopped(fleet_status, options.stale_hours, now);
    // With a stopped run, ages are measured up to its last night. If that was Monday at 02:00 and
    // today is Thursday, a terminal that succeeded on Monday at 01:50 counts as ten minutes old,
    // not three days, and does not turn stale merely because the run stopped.
    const QDateTime as_of = stopped ? fleet_status.updated : now;
    if (stopped) {
        json::JsonValue object(json::JsonValue::Object{});
        object.set("job_stopped", true);
        object.set("last_run", fleet_status.updated.toUTC().toString(Qt::ISODate).toStdString());
        out.record(object, Tr::translate("status", "the nightly run has not run since %1: check its task; below is "
                                                   "each terminal as that night left it")
                               .arg(local(fleet_status.updated)));
    }
    // A stopped run alone is enough for kSomeFailed, even when no terminal was stale as of its
    // last night.
    bool any_stale = stopped;
    // The same hours and reference time go to worst_first and to state_of, so that the order of
    // the lines agrees with the states they show.
    for (const history::TerminalStatus &terminal : history::worst_first(fleet_status, options.stale_hours, as_of)) {
        const history::State state = history::state_of(terminal, options.stale_hours, as_of);
        ++counts[state];
        // Worked out apart from the state, so a terminal shown as failing can be stale too and set
        // the exit status. Without --stale it is false, as it is for a terminal out of service.
        // The limit itself still passes: with 26 hours, 93600 seconds is not stale and 93601 is.
        // The never_backed_up() test comes first because secsTo gives 0 for an invalid time, which
        // would look recent.
        const bool stale =
            options.stale_hours && !terminal.out_of_service &&
            (terminal.never_backed_up() || terminal.last_success.secsTo(as_of) > *options.stale_hours * 3600);
        any_stale = any_stale || stale;
        QString word;
        switch (state) {
        case history::State::Failing:
            // translate() puts the count in place of %n itself and picks the plural form by it, so
            // no arg() follows.
            word = QCoreApplication::translate("status", "failing: %n run(s) in a row", nullptr,
                                               terminal.consecutive_failures);
            break;
        case history::State::NeverBackedUp:
            word = terminal.consecutive_failures > 0
                       ? QCoreApplication::translate("status", "never backed up (%n failure(s))", nullptr,
                                                     terminal.consecutive_failures)
                       : QCoreApplication::translate("status", "never backed up");
            break;
        case history::State::Stale:
            // Whole hours, rounded down: 97000 seconds since the last success is shown as 26 h.
            word = QCoreApplication::translate("status", "stale: no success for %1 h")
                       .arg(terminal.last_success.secsTo(as_of) / 3600);
            break;
        case history::State::Ok: word = QCoreApplication::translate("status", "ok"); break;
        case history::State::OutOfService: word = QCoreApplication::translate("status", "out of service"); break;
        }
        QString line = terminal.address;
        if (!terminal.name.isEmpty())
            line += Tr::translate("status", " (%1)").arg(terminal.name);
        line += QCoreApplication::translate("status", " %1; last success %2").arg(word, local(terminal.last_success));
        // People see the first seven characters of the version; the JSON object keeps it whole.
        if (terminal.last_change.isValid())
            line += QCoreApplication::translate("status", "; last change %1 (%2)")
                        .arg(local(terminal.last_change), terminal.last_change_version.left(7));
        // The second condition covers a terminal without a success whose failure count is 0 but
        // which has a recorded failure. When the start of the failing is not known, the time of
        // the last failure stands in. A known cause is described from its kind, otherwise the
        // stored reason is shown as it is.
        if (terminal.consecutive_failures > 0 ||
            (state == history::State::NeverBackedUp && terminal.last_failure.isValid()))
            line += QCoreApplication::translate("status", "; failing since %1: %2")
                        .arg(local(terminal.failing_since.isValid() ? terminal.failing_since : terminal.last_failure),
                             terminal.last_failure_cause ? ip::describe(terminal.last_failure_cause)
                                                         : terminal.last_failure_reason);
        // A restore since the last night: what the terminal holds now is not yet in any version.
        const std::optional<history::Restore> &restore = terminal.last_restore;
        // The text mentions a restore only while it is pending; the JSON below gives the last one
        // either way, with its pending flag.
        if (restore && restore->pending) {
            const QString version = QStringLiteral("%1 (%2)").arg(restore->short_id, local(restore->version_time));
            const QString whose =
                restore->from == terminal.address
                    ? version
                    : QCoreApplication::translate("status", "%1, %2's backup").arg(version, restore->from);
            // The values are given to arg() in one call, so a percent sign followed by a digit
            // inside the reason is left as it is.
            line +=
                restore->ok
                    ? QCoreApplication::translate("status", "; restored from %1 at %2").arg(whose, local(restore->time))
                    : QCoreApplication::translate("status", "; a restore from %1 failed at %2: %3")
                          .arg(whose, local(restore->time), restore->reason);
        }
        json::JsonValue object(json::JsonValue::Object{});
        object.set("address", terminal.address.toStdString());
        object.set("name", terminal.name.toStdString());
        // These words are for programs and stay untranslated. The last arm stands for Ok, so a
        // state added to the enum needs an arm here as well as a case in the switch above.
        object.set("state", state == history::State::Failing         ? "failing"
                            : state == history::State::NeverBackedUp ? "never backed up"
                            : state == history::State::Stale         ? "stale"
                            : state == history::State::OutOfService  ? "out of service"
                                                                     : "ok");
        object.set("stale", stale);
        object.set("consecutive_failures", terminal.consecutive_failures);
        // An unknown time becomes null rather than a word, and a known one is UTC with a trailing
        // Z, such as "2026-12-07T01:30:00Z", whatever the machine's time zone.
        const auto time = [](const QDateTime &t) {
            return t.isValid() ? json::JsonValue(t.toUTC().toString(Qt::ISODate).toStdString())
                               : json::JsonValue(nullptr);
        };
        object.set("last_attempt", time(terminal.last_attempt));
        object.set("last_success", time(terminal.last_success));
        object.set("last_change", time(terminal.last_change));
        object.set("last_change_version", terminal.last_change_version.toStdString());
        object.set("last_failure", time(terminal.last_failure));
        object.set("failing_since", time(terminal.failing_since));
        object.set("last_recovery", time(terminal.last_recovery));
        object.set("last_failure_reason", terminal.last_failure_reason.toStdString());
        // An empty string means that no kind was recorded; the reason beside it may still say what
        // happened.
        object.set("last_failure_kind", terminal.last_failure_cause
                                            ? ip::key_of(terminal.last_failure_cause.kind).toStdString()
                                            : std::string());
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
            // The key is set to null rather than left out, so each terminal's object has the same
            // fields.
            object.set("last_restore", nullptr);
        }
        out.record(object, line);
    }
    json::JsonValue summary(json::JsonValue::Object{});
    summary.set("failing", counts[history::State::Failing]);
    summary.set("never_backed_up", counts[history::State::NeverBackedUp]);
    summary.set("stale", counts[history::State::Stale]);
    summary.set("ok", counts[history::State::Ok]);
    summary.set("out_of_service", counts[history::State::OutOfService]);
    json::JsonValue summary_record(json::JsonValue::Object{});
    // Nested under a key of its own, so that a program can tell this line from the terminals'
    // lines, which carry "address".
    summary_record.set("summary", std::move(summary));
    QString summary_text =
        QCoreApplication::translate("status", "%1 failing, %2 never backed up, %3 stale, %4 ok (as of %5)")
            .arg(counts[history::State::Failing])
            .arg(counts[history::State::NeverBackedUp])
            .arg(counts[history::State::Stale])
            .arg(counts[history::State::Ok])
            .arg(local(fleet_status.updated));
    // Added to the text only when there are such terminals; the JSON summary gives the count even
    // at 0.
    if (counts[history::State::OutOfService] > 0)
        summary_text +=
            QCoreApplication::translate("status", "; %1 out of service").arg(counts[history::State::OutOfService]);
    out.record(summary_record, summary_text);
    if (output_failed())
        return kSomeFailed;
    // Failing terminals do not change the status by themselves: with --stale 26, one that failed
    // last night but succeeded 25 hours before the reference time still gives kSucceeded.
    return any_stale ? kSomeFailed : kSucceeded;
}

} // namespace

extern const Command kStatusCommand = {
    "status",
    {"status --into ROOT [--stale HOURS] [--branch NAME]",
     QT_TRANSLATE_NOOP("help", "Shows each terminal of a fleet as its last backup run left it, worst first:\n"
                               "failing (most runs in a row first), never backed up, stale, ok; with its last\n"
                               "success, its last change and the version that made it, and why it has been\n"
                               "failing. Every fleet backup with history records it, on a branch of its own\n"
                               "beside the versions (velmora-status/BRANCH), which --push sends along. In a\n"
                               "clone, fetch that branch first. With --stale, a terminal that has had no\n"
                               "success for HOURS (or never) is stale, and the exit status is 1: for a\n"
                               "monitoring system to poll."),
     QT_TRANSLATE_NOOP("help", "  --into ROOT      a fleet's backups with their history\n"
                               "  --stale HOURS    no success for this long (or never) is stale, and exit\n"
                               "                   status 1\n"
                               "  --branch NAME    the status of another site's branch (in a clone of a central\n"
                               "                   repository)\n"
                               "  --json           JSON lines instead of text\n"),
     "  velmora-cli status --into nightly --stale 26\n",
     QT_TRANSLATE_NOOP("help", "  1    (with --stale) a terminal is stale, or standard output could not be\n"
                               "       written\n")},
    "into stale branch json",
    &status,
};

} // namespace cli
