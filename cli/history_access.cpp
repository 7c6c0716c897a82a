/*
 * Turns command-line options into what commands on a fleet's history work with: report settings,
 * an opened history, a resolved version and the backup one terminal has there. terminal_at_version
 * chains the steps in the order they depend on each other: options are checked, the folder is
 * examined and opened, --at is resolved in that history, and the backup is loaded from that
 * version. A HistoryError on the way goes to usage_error with its own message, so callers handle
 * none themselves.
 */
#include "history_access.h"

#include <QDir>

using history::BackupHistory;
using history::HistoryError;

namespace cli {

report::Settings report_settings(const Options &options, const QString &out)
{
    report::Settings settings;
    settings.root = options.into;
    settings.out = out;
    settings.templ = options.templ;
    settings.stale_hours = options.stale_hours;
    settings.title = options.title;
    // For backup, --branch belongs to the night's settings and is left out here, so the report's
    // branch keeps its default.
    if (options.command != QStringLiteral("backup"))
        settings.branch = options.branch;
    return settings;
}

QString local_time(const history::Version &version)
{
    return version.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

void require(const Options &options, const char *option, const QString &why)
{
    if (!options.has(QLatin1String(option)))
        usage_error(why);
}

BackupHistory open_history(const Options &options)
{
    const history::FleetFolder folder = history::examine_fleet_folder(options.into);
    if (folder.kind != history::FleetFolder::Kind::Fleet)
        usage_error(folder.why.said());
    try {
        BackupHistory history = BackupHistory::open(options.into);
        // Without --branch the history stays on the branch it was opened on. The call sits inside
        // the try, so a HistoryError from it ends the same way as one from opening.
        if (options.has(QStringLiteral("branch")))
            history.read_branch(options.branch);
        return history;
    } catch (const HistoryError &error) {
        usage_error(QString::fromUtf8(error.what()));
    }
}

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
        return history::backup_at(history, version, history::folder_of_address(target.endpoint), target.text);
    } catch (const HistoryError &error) {
        usage_error(QString::fromUtf8(error.what()));
    }
}

TerminalAtVersion terminal_at_version(const Options &options, const QString &command)
{
    require(options, "into",
            Tr::translate("cli", "%1 needs --into ROOT, the folder of a fleet's backups").arg(command));
    require(options, "at", Tr::translate("cli", "%1 --into ROOT needs --at REV, the version to use").arg(command));
    if (options.arguments.size() != 1)
        usage_error(Tr::translate("cli", "%1 takes one address").arg(command));
    // front() needs a non-empty list, hence the argument count check above.
    Target target = targets_of(options).front();
    BackupHistory history = open_history(options);
    history::Version at = resolve(history, options.at);
    history::StoredBackup backup = load_version(history, at, target);
    // The history is moved only here, after its last use by resolve and load_version.
    return {std::move(target), std::move(history), std::move(at), std::move(backup)};
}

void refuse_inside_root(const Options &options)
{
    if (const std::optional<QString> root = history::enclosing_root(options.dir))
        usage_error(Tr::translate("cli",
                                  "\"%1\" is inside \"%2\", a fleet's folder with a history; write it there only "
                                  "with backup --targets FILE --into %3")
                        .arg(QDir::toNativeSeparators(options.dir), QDir::toNativeSeparators(*root),
                             QDir::toNativeSeparators(*root)));
}

} // namespace cli
