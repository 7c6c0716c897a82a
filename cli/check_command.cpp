// check: every file of a backup read and checked.
#include "command_table.h"

#include "json/json_value.h"

using namespace ip;

namespace cli {
namespace {

// load_checked does the checking: it reads the backup and throws a usage error for one it cannot
// take, which run_command_line turns into the exit status for bad input. The lines after it only
// report.
int check(const Options &options)
{
    reader_may_leave();
    refuse_options(options, {"dir"});
    if (!options.arguments.isEmpty())
        usage_error(Tr::translate("cli", "check takes no address"));
    const settings_copy::BackupSet backup = load_checked(options);
    Output out(options.json);
    // The config is held apart from the resources and counts as one more file when it is present:
    // 5 resources and a config make 6.
    const int files = static_cast<int>(backup.resources.size()) + (backup.config ? 1 : 0);
    json::JsonValue object(json::JsonValue::Object{});
    object.set("checked", options.dir.toStdString());
    object.set("files", files);
    out.record(object, Tr::translate("cli", "%1: %2 files, all readable").arg(options.dir, QString::number(files)));
    // The backup has passed by now, so only output that could not be written still changes the
    // status.
    return output_failed() ? kSomeFailed : kSucceeded;
}

} // namespace

extern const Command kCheckCommand = {
    "check",
    {"check [--dir DIR]",
     QT_TRANSLATE_NOOP("help", "Reads and checks every file of a backup: what apply would refuse, check\n"
                               "refuses."),
     QT_TRANSLATE_NOOP("help", "  --dir DIR        the backup directory (default: data)\n"
                               "  --json           a JSON line instead of text\n"),
     "  velmora-cli check --dir template\n", kExitReadOnly},
    "dir json",
    &check,
};

} // namespace cli
