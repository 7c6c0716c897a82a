// clear: a backup directory emptied.
#include "command_table.h"

#include "history_access.h"

#include "json/json_value.h"

#include <QDir>

using namespace ip;

namespace cli {
namespace {

// The options, the arguments, the place and the contents of the directory are checked in turn
// before settings_copy::clear runs, so a command refused by one of these checks has removed
// nothing. Keep new checks above that call.
int clear(const Options &options)
{
    refuse_options(options, {"dir"});
    if (!options.arguments.isEmpty())
        usage_error(Tr::translate("cli", "clear takes no address"));
    refuse_inside_root(options);
    const BackupStore store(options.dir);
    // Only a folder that holds nothing but a backup is emptied: --dir may name any folder at all.
    const QString foreign = store.first_foreign_entry();
    // An empty name means no foreign entry was found. A single one, say a notes.txt, is enough to
    // stop the command and is named in the message.
    if (!foreign.isEmpty())
        usage_error(Tr::translate("cli", "\"%1\" holds \"%2\", which is not part of a backup; nothing was removed")
                        .arg(QDir::toNativeSeparators(options.dir), foreign));
    const settings_copy::Report report = settings_copy::clear(store, store_options(options));
    // Warnings are printed before the error is looked at: usage_error throws, and they would be
    // left unsaid.
    print_warnings(report.warnings);
    if (report.error)
        usage_error(*report.error);
    Output out(options.json);
    json::JsonValue object(json::JsonValue::Object{});
    object.set("cleared", options.dir.toStdString());
    out.record(object, Tr::translate("cli", "cleared %1").arg(options.dir));
    // The directory is already cleared here, so a failure status speaks of the output alone.
    return output_failed() ? kSomeFailed : kSucceeded;
}

} // namespace

extern const Command kClearCommand = {
    "clear",
    {"clear [--dir DIR]",
     QT_TRANSLATE_NOOP("help", "Deletes a backup. A directory that holds anything but a backup's own files is\n"
                               "left alone."),
     QT_TRANSLATE_NOOP("help", "  --dir DIR        the backup directory (default: data)\n"
                               "  --wait S         seconds to wait for a backup directory another process is\n"
                               "                   using (default: 10)\n"),
     "  velmora-cli clear --dir template\n",
     QT_TRANSLATE_NOOP("help", "  1    standard output could not be written\n")},
    "dir wait",
    &clear,
};

} // namespace cli
