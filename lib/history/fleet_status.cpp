/*
 * Keeps a fleet's per-terminal backup record: folds a run's outcomes into the previous record,
 * turns the result into JSON and back, joins two copies, and judges and orders the terminals for
 * display. The usual path is parse_status, then updated_status or with_restores, then status_json.
 * The functions hold no shared state and take the current time as an argument. The writer and the
 * reader must agree on member names, because the reader treats an absent member as unset instead
 * of reporting it.
 */
#include "history/fleet_status.h"

#include "json/json_reader.h"
#include "json/json_writer.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace history {
namespace {

// Written in UTC and to whole seconds, so copies from PCs in different time zones compare alike:
// 09:30 at UTC+9 becomes "00:30:00Z" of the same day. An invalid time gives an empty string.
std::string time_text(const QDateTime &time)
{
    return time.isValid() ? time.toUTC().toString(Qt::ISODate).toStdString() : std::string();
}

// An unset time is written as null, which time_of reads back as an invalid QDateTime, so "not yet"
// survives the round trip.
json::JsonValue time_value(const QDateTime &time)
{
    return time.isValid() ? json::JsonValue(time_text(time)) : json::JsonValue(nullptr);
}

// A missing member, a null and a value of another kind all give a null QString, so callers can't
// tell them apart and none of them is an error.
QString text_of(const json::JsonValue &object, const char *member)
{
    const json::JsonValue *value = object.find(member);
    return value && value->kind() == json::JsonValue::Kind::String ? QString::fromStdString(value->as_string())
                                                                    : QString();
}

QDateTime time_of(const json::JsonValue &object, const char *member)
{
    const QString text = text_of(object, member);
    return text.isEmpty() ? QDateTime() : QDateTime::fromString(text, Qt::ISODate);
}

// Lower is worse. worst_first relies on Failing alone having rank 0, so renumbering here means
// changing its tie-break too.
int rank(State state)
{
    switch (state) {
    case State::Failing: return 0;
    case State::NeverBackedUp: return 1;
    case State::Stale: return 2;
    case State::Ok: return 3;
    case State::OutOfService: return 4;
    }
    // Reached only by a value outside the enumerators, which then sorts with Ok.
    return 3;
}

} // namespace

QString status_branch(const QString &branch)
{
    return QStringLiteral("velmora-status/") + branch;
}

QByteArray status_json(const FleetStatus &status)
{
    json::JsonValue terminals(json::JsonValue::Array{});
    for (const TerminalStatus &terminal : status.terminals) {
        json::JsonValue object(json::JsonValue::Object{});
        object.set("address", terminal.address.toStdString());
        object.set("name", terminal.name.toStdString());
        object.set("last_attempt", time_value(terminal.last_attempt));
        object.set("last_success", time_value(terminal.last_success));
        object.set("last_change", time_value(terminal.last_change));
        object.set("last_change_version", terminal.last_change_version.isEmpty()
                                              ? json::JsonValue(nullptr)
                                              : json::JsonValue(terminal.last_change_version.toStdString()));
        object.set("last_failure", time_value(terminal.last_failure));
        object.set("last_failure_reason", terminal.last_failure_reason.toStdString());
        // Left out when there is no cause; the reader then keeps the default-constructed one.
        if (terminal.last_failure_cause)
            object.set("last_failure_cause", ip::failure_json(terminal.last_failure_cause));
        object.set("consecutive_failures", terminal.consecutive_failures);
        object.set("failing_since", time_value(terminal.failing_since));
        object.set("last_recovery", time_value(terminal.last_recovery));
        object.set("never_backed_up", terminal.never_backed_up());
        // Written only when true, since the reader starts from false.
        if (terminal.out_of_service)
            object.set("out_of_service", true);
        if (const std::optional<Restore> &restore = terminal.last_restore) {
            json::JsonValue sent(json::JsonValue::Object{});
            sent.set("time", time_value(restore->time));
            sent.set("version", restore->version.toStdString());
            sent.set("short_id", restore->short_id.toStdString());
            sent.set("version_time", time_value(restore->version_time));
            sent.set("from", restore->from.toStdString());
            sent.set("result", restore->ok ? "ok" : "failed");
            sent.set("reason", restore->reason.toStdString());
            sent.set("pending", restore->pending);
            object.set("last_restore", std::move(sent));
        }
        terminals.as_array().push_back(std::move(object));
    }
    json::JsonValue root(json::JsonValue::Object{});
    // The marker parse_status checks before it accepts a text; changing it makes existing status
    // files unreadable.
    root.set("velmora", "fleet status");
    root.set("updated", time_value(status.updated));
    root.set("terminals", std::move(terminals));
    return QByteArray::fromStdString(json::to_json_text(root)) + '\n';
}

// Records are taken whole, not merged field by field, so a failure count always stays with the
// times it belongs to. If mine was last tried on the 1st with 2 failures and theirs on the 2nd
// with 0, theirs replaces mine entirely. The result lists my terminals in my order, then those
// only theirs has.
QByteArray join_status(const QByteArray &mine, const QByteArray &theirs)
{
    const FleetStatus a = parse_status(mine);
    const FleetStatus b = parse_status(theirs);
    FleetStatus joined;
    joined.updated = std::max(a.updated, b.updated);
    // Points into b, which must stay alive and unmodified until the joining is done.
    std::map<QString, const TerminalStatus *> other;
    for (const TerminalStatus &terminal : b.terminals)
        other.emplace(terminal.address, &terminal);
    // An attempt time beats none, and a tie is not newer, so on equal times my record stays.
    const auto newer = [](const TerminalStatus &x, const TerminalStatus &y) {
        return y.last_attempt.isValid() && (!x.last_attempt.isValid() || y.last_attempt > x.last_attempt);
    };
    for (const TerminalStatus &terminal : a.terminals) {
        const auto found = other.find(terminal.address);
        if (found == other.end()) {
            joined.terminals.push_back(terminal);
            continue;
        }
        joined.terminals.push_back(newer(terminal, *found->second) ? *found->second : terminal);
        // What remains in the map after this loop is what only theirs knows; the next loop depends
        // on that.
        other.erase(found);
    }
    // Walks the list and not the map, which would give the terminals sorted by address instead of
    // in their own order.
    for (const TerminalStatus &terminal : b.terminals) {
        if (other.count(terminal.address))
            joined.terminals.push_back(terminal);
    }
    return status_json(joined);
}

// Strict about the frame (marker, terminals array, each entry an object) and lenient about the
// members inside, so a record written with fewer members still loads with defaults.
FleetStatus parse_status(const QByteArray &text)
{
    const json::JsonValue root = json::parse_json(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
    if (!root.is_object() || text_of(root, "velmora") != QStringLiteral("fleet status"))
        throw std::runtime_error("not a fleet status");
    FleetStatus status;
    status.updated = time_of(root, "updated");
    const json::JsonValue *terminals = root.find("terminals");
    if (!terminals || terminals->kind() != json::JsonValue::Kind::Array)
        throw std::runtime_error("a fleet status without terminals");
    for (const json::JsonValue &object : terminals->as_array()) {
        if (!object.is_object())
            throw std::runtime_error("a fleet status with a terminal that is not an object");
        TerminalStatus terminal;
        terminal.address = text_of(object, "address");
        terminal.name = text_of(object, "name");
        terminal.last_attempt = time_of(object, "last_attempt");
        terminal.last_success = time_of(object, "last_success");
        terminal.last_change = time_of(object, "last_change");
        terminal.last_change_version = text_of(object, "last_change_version");
        terminal.last_failure = time_of(object, "last_failure");
        terminal.last_failure_reason = text_of(object, "last_failure_reason");
        if (const json::JsonValue *cause = object.find("last_failure_cause"))
            terminal.last_failure_cause = ip::failure_from_json(*cause);
        // toInt gives 0 for digits that don't fit an int, so such a count reads as no failures.
        if (const json::JsonValue *failures = object.find("consecutive_failures");
            failures && failures->kind() == json::JsonValue::Kind::Integer)
            terminal.consecutive_failures = QByteArray::fromStdString(failures->integer_digits()).toInt();
        terminal.failing_since = time_of(object, "failing_since");
        terminal.last_recovery = time_of(object, "last_recovery");
        if (const json::JsonValue *resting = object.find("out_of_service");
            resting && resting->kind() == json::JsonValue::Kind::Bool)
            terminal.out_of_service = resting->as_bool();
        if (const json::JsonValue *sent = object.find("last_restore"); sent && sent->is_object()) {
            Restore restore;
            restore.time = time_of(*sent, "time");
            restore.version = text_of(*sent, "version");
            restore.short_id = text_of(*sent, "short_id");
            restore.version_time = time_of(*sent, "version_time");
            restore.from = text_of(*sent, "from");
            // Anything but "ok", a missing result included, counts as a failed restore.
            restore.ok = text_of(*sent, "result") == QStringLiteral("ok");
            restore.reason = text_of(*sent, "reason");
            // A missing flag reads as false here, although a new Restore starts as pending, so
            // only an explicit true makes restored_words speak.
            const json::JsonValue *pending = sent->find("pending");
            restore.pending = pending && pending->kind() == json::JsonValue::Kind::Bool && pending->as_bool();
            // Without a time or a version there is nothing to tell about the restore, so it is
            // dropped and last_restore stays empty.
            if (restore.time.isValid() && !restore.version.isEmpty())
                terminal.last_restore = std::move(restore);
        }
        // A record from before the first failure was kept: its last failure is the earliest one known.
        if (terminal.consecutive_failures > 0 && !terminal.failing_since.isValid())
            terminal.failing_since = terminal.last_failure;
        status.terminals.push_back(std::move(terminal));
    }
    return status;
}

// The result is built from the run, not from the earlier status, which is why it takes the run's
// order and loses terminals the run doesn't list. Skipped ones must therefore be passed in too, or
// their history goes.
FleetStatus updated_status(const FleetStatus &before, const std::vector<Attempt> &run, const QDateTime &now)
{
    std::map<QString, const TerminalStatus *> known;
    for (const TerminalStatus &terminal : before.terminals)
        known.emplace(terminal.address, &terminal);
    FleetStatus after;
    after.updated = now;
    for (const Attempt &attempt : run) {
        TerminalStatus terminal;
        // A known terminal starts from a copy of its record, so whatever the outcome doesn't touch
        // carries over; a new one starts empty, as never backed up.
        if (const auto found = known.find(attempt.address); found != known.end())
            terminal = *found->second;
        terminal.address = attempt.address;
        terminal.name = attempt.name;
        // Set anew in each run, so a terminal back in service loses the flag even when it was
        // skipped.
        terminal.out_of_service = attempt.outcome == Attempt::Outcome::OutOfService;
        switch (attempt.outcome) {
        case Attempt::Outcome::Ok:
            // Must come before the lines below, which overwrite both values it tests. A first
            // success after failed tries is no recovery, as there was no earlier good state to
            // return to.
            if (terminal.consecutive_failures > 0 && !terminal.never_backed_up())
                terminal.last_recovery = now;
            terminal.last_attempt = now;
            terminal.last_success = now;
            terminal.consecutive_failures = 0;
            terminal.failing_since = QDateTime();
            break;
        case Attempt::Outcome::Failed:
            // Only the first failure of a run sets the start. Failing on nights 1, 2 and 3 gives a
            // count of 3 since night 1; success on night 4 clears both and sets the recovery to
            // night 4.
            if (terminal.consecutive_failures == 0 || !terminal.failing_since.isValid())
                terminal.failing_since = now;
            terminal.last_attempt = now;
            terminal.last_failure = now;
            terminal.last_failure_reason = attempt.reason;
            terminal.last_failure_cause = attempt.failure;
            ++terminal.consecutive_failures;
            break;
        case Attempt::Outcome::Skipped: // not tried: nothing to record but that it is still in the fleet
        case Attempt::Outcome::OutOfService:
            break;
        }
        // The night has read what the terminal holds since the restore.
        if (terminal.last_restore &&
            (attempt.outcome == Attempt::Outcome::Ok || attempt.outcome == Attempt::Outcome::Failed))
            terminal.last_restore->pending = false;
        // Independent of the outcome: an empty version id means nothing changed, and the earlier
        // change stays on record.
        if (!attempt.changed_in.isEmpty()) {
            terminal.last_change = now;
            terminal.last_change_version = attempt.changed_in;
        }
        after.terminals.push_back(std::move(terminal));
    }
    return after;
}

// Works on its own copy of the status. Restores apply in order, so the last one for an address
// wins, also when the first had just added the record.
FleetStatus with_restores(FleetStatus status, const std::vector<std::pair<QString, Restore>> &restores)
{
    for (const auto &[address, restore] : restores) {
        const auto found = std::find_if(status.terminals.begin(), status.terminals.end(),
                                        [&](const TerminalStatus &terminal) { return terminal.address == address; });
        if (found != status.terminals.end()) {
            found->last_restore = restore;
        } else {
            // This record has no attempt and no success, so state_of reports it as never backed
            // up.
            TerminalStatus terminal;
            terminal.address = address;
            terminal.last_restore = restore;
            status.terminals.push_back(std::move(terminal));
        }
    }
    return status;
}

QString restored_words(const TerminalStatus &terminal)
{
    const std::optional<Restore> &restore = terminal.last_restore;
    if (!restore || !restore->ok || !restore->pending)
        return {};
    // Both values go through one arg call, so a "%" in the id is not taken for a placeholder. The
    // date is the reader's local one: 15:30 UTC on the 6th shows as the 7th at UTC+9.
    return QStringLiteral("restored from %1 (%2)")
        .arg(restore->short_id, restore->version_time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd")));
}

// False without a limit or a recorded update. The comparison is strict: with 26 hours, 93600
// seconds is still running and 93601 is stopped.
bool job_stopped(const FleetStatus &status, std::optional<double> stale_hours, const QDateTime &now)
{
    return stale_hours && status.updated.isValid() && status.updated.secsTo(now) > *stale_hours * 3600;
}

// The order of the tests decides: a terminal with 3 failures and no success yet is NeverBackedUp,
// not Failing, and one out of service is neither, whatever its record says.
State state_of(const TerminalStatus &terminal, std::optional<double> stale_hours, const QDateTime &now)
{
    if (terminal.out_of_service)
        return State::OutOfService;
    if (terminal.never_backed_up())
        return State::NeverBackedUp;
    if (terminal.consecutive_failures > 0)
        return State::Failing;
    // last_success is valid here, because a terminal without one has already returned above.
    if (stale_hours && terminal.last_success.secsTo(now) > *stale_hours * 3600)
        return State::Stale;
    return State::Ok;
}

std::vector<TerminalStatus> worst_first(const FleetStatus &status, std::optional<double> stale_hours,
                                        const QDateTime &now)
{
    std::vector<TerminalStatus> order = status.terminals;
    // A stable sort, since terminals that compare equal must keep the order they have in the
    // status.
    std::stable_sort(order.begin(), order.end(), [&](const TerminalStatus &a, const TerminalStatus &b) {
        const int ra = rank(state_of(a, stale_hours, now));
        const int rb = rank(state_of(b, stale_hours, now));
        if (ra != rb)
            return ra < rb;
        // Only failing terminals are ordered further, so 5 failures come before 2; for other ranks
        // this is false both ways, which makes them equal.
        return ra == 0 && a.consecutive_failures > b.consecutive_failures;
    });
    return order;
}

} // namespace history
