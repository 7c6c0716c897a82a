#pragma once

// A fleet's backup run: the terminals, each into its folder under ROOT, then the optional history step
// (one version per run that changed something) and the optional push. The caller runs the terminals
// (in parallel, printing as it likes) and hands their results back.

#include "history/backup_history.h"
#include "history/fleet_status.h"
#include "history/stored_backup.h"
#include "ip/settings_copy.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <mutex>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

namespace fileio {
class FolderLock;
}
namespace ip {
class TerminalClient;
struct Endpoint;
} // namespace ip

namespace fleet {

// Input that ends a run before anything is sent or written: a ROOT that may not be one, a ROOT in use,
// a branch that is not ROOT's.
class FleetError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A ROOT that is no fleet's folder and may not become one (see history::examine_fleet_folder).
class NotAFleet : public FleetError
{
public:
    explicit NotAFleet(i18n::Phrase why) : FleetError(why.english().toStdString()), m_why(std::move(why)) {}
    const i18n::Phrase &why() const { return m_why; }

private:
    i18n::Phrase m_why;
};

// ROOT is held by another run (the nightly task, a window) for longer than the run would wait.
class FleetBusy : public FleetError
{
public:
    using FleetError::FleetError;
};


// What one terminal's operation came to, as its result line says it.
struct TerminalResult {
    QString address;
    QString word; // ok, failed or skipped
    QString reason;
    ip::Failure failure; // a failed one's, by kind
    QString said;        // an ok one's reason, in the user's language
};

// A run's version message: "backup: N ok, M failed", the terminals it changed (by folder) and those that
// failed, then a line per terminal.
// `restored` holds, by address, what a restore since the last night sent ("restored from c6a483b
// (2026-12-07)"): said for a terminal whose folder the version changed.
QString commit_message(const std::vector<TerminalResult> &results, const QStringList &changed_folders = {},
                       const std::map<QString, QString> &restored = {});
// The message of a run's status: the version's first line, then a line for each terminal that was not
// backed up, so that the status branch's log tells every night's failures.
QString status_message(const std::vector<TerminalResult> &results);

struct Settings {
    QString root;
    bool history = true;
    QString branch; // for a new ROOT's history; empty: the default, or what ROOT keeps
    std::chrono::milliseconds lock_wait = ip::BackupStore::kLockWait;
    std::chrono::milliseconds timeout{10000}; // silence a push may keep; 12 times that in all
};

struct VersionOutcome {
    std::optional<history::Version> made;
    std::optional<history::Version> hand_edit; // what the tree held beyond the last version, kept first
    QString error;        // the backups are in place, but no version could be made
    QString status_error; // the terminals' status could not be recorded
    QStringList changed;  // the normalised addresses whose folders the run's versions changed
    QStringList newly_failed; // failed tonight, ok (or never tried) the night before
    QStringList recovered;    // ok tonight, failing the night before
    history::FleetStatus status; // each terminal's record after the night, for the hooks' summary
};

// A terminal of the run, in the targets' order, for its status.
struct Member {
    QString address; // normalised
    QString folder;
    QString name;
};

struct PushOutcome {
    bool pushed = false;
    QString line; // what the remote holds, or why the push failed, in English (for --json and hooks' files)
    QString said; // the same in the user's language
};

class FleetBackup
{
public:
    // Refuses (FleetError) a ROOT that is the working directory, a folder above it or the home folder,
    // and one whose folder above is missing: a typo in a scheduled command line must not start a second
    // history, nor take in what is not a fleet's backups. A ROOT that is no fleet's folder and cannot
    // become one is a NotAFleet, before anything is written there.
    explicit FleetBackup(Settings settings);
    ~FleetBackup();
    FleetBackup(const FleetBackup &) = delete;
    FleetBackup &operator=(const FleetBackup &) = delete;

    // Takes ROOT's lock for the whole run, with history or without, so that no run swaps a folder while
    // another commits it. With history: opens or makes it, tidies what a killed run left, puts HEAD back
    // on the branch, and keeps what the tree holds beyond the last version as a version of its own.
    void begin();
    // Lines for standard error since the last call: what was tidied, kept or left out.
    QStringList take_notes();

    // Backs up one terminal into its folder, its result named by the normalised address; the folders are
    // locked one by one, so terminals run side by side.
    ip::settings_copy::Report back_up(const ip::Endpoint &endpoint, const ip::TerminalClient &client) const;

    // With history, commits the tree as this run's version when it changed, and records each terminal's
    // status (`members` and `results` in the same order).
    // `resting`: the terminals out of service, whose records the status keeps as they were.
    // `left_alone`: the fleet's terminals that this run was not asked to back up (a few chosen in the
    // window): their records stay as they were, and the status's time stays the last night's, so that a
    // nightly run that stopped still shows as stopped.
    // `keep_unnamed`: the run names some of the fleet's terminals, not its list (addresses given one by
    // one): every terminal the status knows and the run does not name is left alone too, and a member
    // named without a name keeps the one its record has.
    VersionOutcome finish(const std::vector<Member> &members, const std::vector<TerminalResult> &results,
                          const std::vector<Member> &resting = {}, const std::vector<Member> &left_alone = {},
                          bool keep_unnamed = false);

    // Pushes the history's branch by running `program --push-worker ROOT` (the remote in its environment,
    // never on a command line others can read), ended after `timeout` of silence or 12 times that in all;
    // the local version stays either way.
    PushOutcome push(const QString &remote, const QString &program) const;

    const history::BackupHistory *history() const { return m_history ? &*m_history : nullptr; }

private:
    void recover_folders();

    Settings m_settings;
    std::unique_ptr<fileio::FolderLock> m_lock;
    std::optional<history::BackupHistory> m_history;
    std::optional<history::Version> m_hand_edit;
    mutable std::mutex m_history_mutex; // terminals run on several threads; the repository is one
    QStringList m_notes;
};

} // namespace fleet
