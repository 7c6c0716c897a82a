// history: the versions of a fleet's backups.
#include "command_table.h"

#include "history_access.h"

#include "history/backup_history.h"
#include "json/json_value.h"

#include <QDir>

#include <set>

using history::BackupHistory;

namespace cli {
namespace {

// An optional address becomes a folder name and --at becomes a version id; either stays empty when
// not given, and both go to history.versions() to narrow the list. The function shares its name
// with the history namespace: lookup before :: skips functions, so history::Version still names
// the type.
int history(const Options &options)
{
    refuse_options(options, {"into", "branch", "at"});
    require(options, "into", Tr::translate("cli", "history needs --into ROOT, the folder of a fleet's backups"));
    if (options.arguments.size() > 1)
        usage_error(Tr::translate("cli", "history takes one address at most"));
    reader_may_leave();
    const BackupHistory history = open_history(options);
    QString folder;
    if (!options.arguments.isEmpty())
        folder = history::folder_of_address(targets_of(options).front().endpoint);
    QString from;
    if (options.has(QStringLiteral("at")))
        from = resolve(history, options.at).id;
    const std::vector<history::Version> versions = history.versions(folder, from);
    // An empty list is an error only when an address was given. Without one, a history that has no
    // versions prints nothing and the command succeeds.
    if (!folder.isEmpty() && versions.empty())
        usage_error(Tr::translate("cli", "no version in \"%1\" holds a backup of %2")
                        .arg(QDir::toNativeSeparators(options.into), options.arguments.first()));
    Output out(options.json);
    for (const history::Version &version : versions) {
        json::JsonValue object(json::JsonValue::Object{});
        object.set("version", version.id.toStdString());
        object.set("short", version.short_id.toStdString());
        object.set("time", version.time.toString(Qt::ISODate).toStdString());
        object.set("summary", version.summary.toStdString());
        QString text =
            QStringLiteral("%1 %2 %3")
                .arg(version.short_id, version.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                     said_summary(version.summary));
        // The changed files are shown only for a single terminal. With two changes the text line
        // ends in " | FILE CHANGE, FILE CHANGE", while JSON gets an array of two objects. JSON
        // keeps the plain word from word_for; the text passes it through said_change first.
        if (!folder.isEmpty()) {
            json::JsonValue::Array files;
            QStringList words;
            for (const history::FileChange &change : version.changes) {
                json::JsonValue file(json::JsonValue::Object{});
                file.set("file", change.file.toStdString());
                file.set("change", history::word_for(change.kind).toStdString());
                files.push_back(std::move(file));
                words << change.file + u' ' + said_change(history::word_for(change.kind));
            }
            object.set("files", std::move(files));
            text += QStringLiteral(" | ") + words.join(QStringLiteral(", "));
        }
        out.record(object, text);
    }
    // Asked after the last record, so that a failed write to the output shows in the exit status.
    return output_failed() ? kSomeFailed : kSucceeded;
}

} // namespace

// A const object at namespace scope has internal linkage unless it is declared extern; without the
// keyword here or on an earlier declaration, other source files could not refer to the command.
extern const Command kHistoryCommand = {
    "history",
    {"history --into ROOT [--branch NAME | --at REV] [ADDRESS]",
     QT_TRANSLATE_NOOP("help", "Lists the versions of a fleet's backups, newest first: short id, local time,\n"
                               "summary. With an address, only the versions that changed that terminal's\n"
                               "backup, each with the files it changed. In a clone of a central repository,\n"
                               "--branch lists another site's versions."),
     QT_TRANSLATE_NOOP("help", "  --into ROOT      a fleet's backups with their history\n"
                               "  --branch NAME    the versions of this branch (default: ROOT's own)\n"
                               "  --at REV         the versions up to this one (or up to a date, e.g.\n"
                               "                   2026-12-15)\n"
                               "  --json           JSON lines instead of text\n"),
     "  velmora-cli history --into nightly\n"
     "  velmora-cli history --into central --branch osaka 192.168.10.21\n",
     kExitReadOnly},
    "into branch at json",
    &history,
};

} // namespace cli
