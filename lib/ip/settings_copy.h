#pragma once

#include "ip/backup_store.h"
#include "ip/failure.h"
#include "json/json_value.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace ip {

class TerminalClient;

// The three operations on a terminal's UI settings (back up, apply, clear), without any widget: each takes
// what it works on, runs to its end and tells what happened, for a window or a command line to show.
// They hold no state of their own, so any number can run side by side on different threads.
namespace settings_copy {

struct Box {
    QString title;
    QString text;
};

struct Report {
    enum class Result {
        Done,           // everything went through
        NotConfirmed,   // an apply that went through without a 200 answer to the start-up logo
        NoData,         // the configuration read answered without data (a status other than 200)
        NetworkFailure, // a request got no answer, or one with a status from 400 to 599
        OtherFailure,   // anything else: an answer that is not JSON, a damaged backup, a disk error
    };
    Result result = Result::Done;
    QStringList lines;            // for standard output, in order
    std::optional<Box> box;       // to show once the operation has ended
    std::optional<QString> error; // an other failure's description, for standard error
    QStringList warnings;         // for standard error, whatever the result (e.g. a folder left alone)
    QString reason;               // what went wrong, in a short phrase; for a backup done, what it kept
    Failure failure;              // what went wrong, by kind, for people in their language
    QString said;                 // a done backup's reason for people, in their language
    // A backup's resources that the terminal answered without one (a 204): the earlier file stays, if
    // there was one.
    struct Kept {
        QString name;
        int status = 0;
        bool had_earlier = false;
        QString from; // the version that holds the earlier file, when known
    };
    std::vector<Kept> kept;

    bool succeeded() const { return result == Result::Done || result == Result::NotConfirmed; }
};

// A backup as read from its directory, every present file parsed, ready to be sent to any number of
// terminals.
struct BackupSet {
    std::optional<json::JsonValue> config;
    std::vector<std::pair<std::string_view, json::JsonValue>> resources; // present ones, in resource list order
};

// How an operation treats its backup directory.
struct StoreOptions {
    // A backup makes the directory before it asks the terminal anything (the window's way), rather than
    // only once it has a whole set to put there.
    bool create_first = true;
    // How long to wait for another operation on the same directory.
    std::chrono::milliseconds lock_wait = BackupStore::kLockWait;
    // Called now and then while waiting for it.
    std::function<void()> while_waiting;
};

// What a backup kept, in the reason's words ("StartupLogo kept from 3f2a9c1: the terminal answered 204"),
// and in the user's language.
QString kept_text(const std::vector<Report::Kept> &kept);
QString kept_said(const std::vector<Report::Kept> &kept);

// A backup's files without the shape a backup writes: "ui.json" an object; a resource file an object whose
// "cmd", if any, names it. Such a set is not sent.
struct ShapeProblem {
    QString file; // "ui.json", "<resource>.json"
    QString why;
};
std::optional<ShapeProblem> shape_problem(const BackupSet &backup);

// Reads and parses every present file of the backup; throws StoreError if one cannot be read or parsed.
// The caller holds the directory.
BackupSet load_backup(const BackupStore &store);
// Holds the directory, tidies what a killed backup left, and reads it; `warnings` gets what was left alone.
BackupSet load_backup(const BackupStore &store, const StoreOptions &options, QStringList &warnings);

// Reads the terminal's configuration and then each resource, handing every value that came with a 200
// answer to `take` ("ui" for the configuration's data, else the resource's name), and noting the others
// in `kept`. Done when all were read.
Report read_terminal(const QString &address, const TerminalClient &client,
                     const std::function<void(std::string_view, json::JsonValue)> &take);
// Reads the terminal's configuration and resources into the store, as one transaction.
Report back_up(const QString &address, const BackupStore &store, const TerminalClient &client,
               const StoreOptions &options = {});
// Sends the stored backup to the terminal; nothing is sent if a file of it is damaged.
Report apply(const QString &address, const BackupStore &store, const TerminalClient &client,
             const StoreOptions &options = {});
// Sends a backup already read to the terminal.
Report apply(const QString &address, const BackupSet &backup, const TerminalClient &client);
// Wipes the store.
Report clear(const BackupStore &store, const StoreOptions &options = {});

} // namespace settings_copy
} // namespace ip
