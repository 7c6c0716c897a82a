#pragma once

// Each terminal's record across the nights: when it was last tried, last backed up and last changed,
// and how it has been failing. Kept beside the history, on a branch of its own, so that a night that
// changed nothing records its attempt without a version, and a clone that fetched it reads the same.

#include "ip/failure.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace history {

// Settings sent to a terminal from a version of the history (restore), as the status keeps them until
// the next night tells what the terminal holds since.
struct Restore {
    QDateTime time;         // when they were sent
    QString version;        // the version's full id
    QString short_id;       // as people read it
    QDateTime version_time; // when that version was made
    QString from;           // whose backup: the terminal's own, or another's (restore --to)
    bool ok = false;
    QString reason; // a failed one's, in English: what had been sent before it stopped
    bool pending = true; // no night has backed the terminal up since
};

struct TerminalStatus {
    QString address; // normalised
    QString name;    // from the targets file's comment
    QDateTime last_attempt;
    QDateTime last_success;
    QDateTime last_change;
    QString last_change_version; // the version's full id
    QDateTime last_failure;
    QString last_failure_reason; // as the night's line gave it, in English
    ip::Failure last_failure_cause; // by kind, told in the reader's language
    int consecutive_failures = 0;
    // The first failure of the current run of failures (for a terminal never backed up, its first try);
    // none while it succeeds.
    QDateTime failing_since;
    // When it last came back from a run of failures: the first success after them.
    QDateTime last_recovery;
    bool out_of_service = false; // "[休止中]" in the targets file: kept, not backed up, never stale
    std::optional<Restore> last_restore;

    bool never_backed_up() const { return !last_success.isValid(); }
};

struct FleetStatus {
    QDateTime updated;
    std::vector<TerminalStatus> terminals; // in the order of the last run's targets
};

// The branch and file that hold a history's status.
QString status_branch(const QString &branch);
inline constexpr const char *kStatusFile = "status.json";
inline constexpr qint64 kMaxStatusBytes = 64 * 1024 * 1024;

QByteArray status_json(const FleetStatus &status);
// Two PCs' records of one fleet joined: each terminal's newest record (by its last attempt) wins; a
// terminal only one of them knows is kept. Throws std::runtime_error when either is not a status.
QByteArray join_status(const QByteArray &mine, const QByteArray &theirs);
// Throws std::runtime_error for a text that is not a status.
FleetStatus parse_status(const QByteArray &text);

// One terminal of a run, as it came out.
struct Attempt {
    QString address; // normalised
    QString name;
    enum class Outcome { Ok, Failed, Skipped, OutOfService } outcome = Outcome::Ok;
    QString reason;
    ip::Failure failure;
    QString changed_in; // the version of this run that changed its folder, if one did
};

// The status after a run at `now`: the run's terminals, each with its record carried on; terminals no
// longer in the targets are dropped.
FleetStatus updated_status(const FleetStatus &before, const std::vector<Attempt> &run, const QDateTime &now);

// The status with each restore recorded on its terminal's record; a terminal the status does not know
// (a replacement unit) gets a record of its own, which the next night keeps if the fleet lists it.
FleetStatus with_restores(FleetStatus status, const std::vector<std::pair<QString, Restore>> &restores);

// A restore that went through and that no night has backed up since: its words in the next version
// ("restored from c6a483b (2026-12-07)"); nothing otherwise.
QString restored_words(const TerminalStatus &terminal);

// Whether the nightly run itself has stopped: its last record is older than `stale_hours`. Then that is
// said once, and the terminals are judged as of the last night, not each marked stale.
bool job_stopped(const FleetStatus &status, std::optional<double> stale_hours, const QDateTime &now);

enum class State { Failing, NeverBackedUp, Stale, Ok, OutOfService };
// Stale: no success for `stale_hours` (when given) before `now`; a terminal never backed up is too.
State state_of(const TerminalStatus &terminal, std::optional<double> stale_hours, const QDateTime &now);
// Worst first: failing (most failures in a row first), never backed up, stale, ok; the targets' order
// within each.
std::vector<TerminalStatus> worst_first(const FleetStatus &status, std::optional<double> stale_hours,
                                        const QDateTime &now);

} // namespace history
