#pragma once

// What the commands of velmora-cli share: the parsed command line, its checks, and the loop that runs
// one operation per terminal and prints each terminal's line.

#include "interrupt.h"
#include "output.h"

#include "fleet/fleet_backup.h"
#include "fleet/targets.h"
#include "fleet/terminal_runs.h"
#include "ip/backup_store.h"
#include "ip/settings_copy.h"
#include "ip/settings_diff.h"
#include "ip/terminal_client.h"

#include <QElapsedTimer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace cli {

// Bad input on the command line: the program says what is wrong in one line and does nothing.
class UsageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

using fleet::Target;

// A fleet backup's failures add up: 1 + 4 = 5 is a terminal and the history, and so on.
enum ExitCode {
    kSucceeded = 0,
    kSomeFailed = 1,
    kNothingDone = 2,
    kHistoryFailed = 4,
    kHookFailed = 8,
    kInterrupted = 130,
};

struct Options {
    QString command;
    QStringList arguments;
    QSet<QString> given; // the long names of the options on the command line
    QString dir = QStringLiteral("data");
    QString targets;
    QString into;
    QString output = QStringLiteral("output.wds");
    int jobs = 4;
    std::chrono::milliseconds timeout = ip::TerminalClient::kTransferTimeout;
    std::chrono::milliseconds lock_wait = ip::BackupStore::kLockWait;
    bool json = false;
    bool full = false;         // values whole, however long (diff)
    bool skip_missing = false; // restore: the terminals the version holds, the others failed
    QString to;                // restore: where one terminal's backup goes instead (a replacement unit)
    QByteArray encoding;
    QString at;      // a version of a fleet's history
    QString against; // another one, to compare with
    QString push;    // where a fleet's history goes after a backup
    bool no_history = false;
    bool nightly = false;   // the push, report and hooks of the set-up kept for ROOT (fleet::night_setup)
    QString branch;         // the branch of a fleet's history
    QString on_failure;     // run when a fleet backup failed somewhere
    QString on_change;      // run when a fleet backup made a version
    QString on_new_failure; // run when a terminal newly failed, or the push failed
    std::optional<double> stale_hours;
    QString report; // where a fleet backup writes the fleet's report
    QString templ;  // a golden backup the report compares every terminal with
    QString out;    // the report's folder
    QString title;  // the fleet's name on the report

    bool has(const QString &option) const { return given.contains(option); }
};

[[noreturn]] void usage_error(const QString &message);

// Refuses, as a usage error, any option given that the command does not take, with what would work
// instead where there is something.
void refuse_options(const Options &options, std::initializer_list<const char *> allowed);

// At most `limit` bytes of standard input, or a usage error naming `what`.
QByteArray read_standard_input(qint64 limit, const QString &what);

// The terminals named on the command line or in the targets file, checked.
std::vector<Target> targets_of(const Options &options);

ip::settings_copy::StoreOptions store_options(const Options &options, bool create_first = true);

void print_warnings(const QStringList &warnings);

// The backup of a directory, read and checked once; a missing or damaged one is a usage error.
ip::settings_copy::BackupSet load_checked(const Options &options);

// Each terminal's result line as it comes, in order, and the status line while they run; an interrupt or
// a closed standard output starts no new terminal.
class TerminalLines
{
public:
    TerminalLines(Output &out, InterruptWatch &interrupts);
    fleet::TerminalObserver observer();
    fleet::StopAsked stop() const;

private:
    void show_status();

    std::vector<Target> m_targets;
    Output &m_out;
    InterruptWatch &m_interrupts;
    std::mutex m_running_mutex;
    std::map<std::size_t, QElapsedTimer> m_running;
    std::size_t m_finished = 0;
    QElapsedTimer m_last_status;
};

// A command's list of terminals: its addresses, a targets file, or standard input ("-").
fleet::TargetsSource targets_source(const Options &options);

// Runs one operation per terminal, `jobs` at a time, and prints each terminal's result line in order,
// then the summary. An interrupt or a closed standard output starts no new terminal; those in flight
// finish, and the others are reported as skipped.
int for_each_terminal(const Options &options, const std::vector<Target> &targets, const QString &in_flight_means,
                      const std::function<ip::settings_copy::Report(const Target &)> &operation);
// The same for a run that lib/fleet makes (an apply to many, a restore): `run` gets what prints the lines
// and what stops it.
int print_terminal_runs(
    const Options &options, const QString &in_flight_means,
    const std::function<fleet::TerminalRuns(const fleet::TerminalObserver &, const fleet::StopAsked &)> &run);

// Prints each difference as a line: the file, the JSON Pointer, the old value and the new one, under
// these two names in JSON. In text, a first line names the two sides ("backup in data → terminal ...").
// With `full`, every value whole; else a long one by its head and length.
void print_differences(Output &out, const std::vector<ip::settings_diff::Difference> &differences, const char *old_name,
                       const char *new_name, const QString &sides, bool full = false);

// Prints a diff between a backup (`backup` says which, e.g. "backup in data") and a terminal, the
// terminal's result line and the summary; returns the exit status: 0 when nothing differs.
int print_terminal_diff(const Options &options, const Target &target, const ip::settings_diff::Result &result,
                        const QString &backup);

} // namespace cli
