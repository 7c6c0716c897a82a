/*
 * Holds the list of commands and builds the help from it. Parsing and dispatch find a command by
 * its name in that list, and the global help walks it in order. Help texts are stored as marked
 * source strings and translated only when a help is asked for, so they follow the language
 * installed by then. A command's own help wraps its entry between the exit statuses common to all
 * commands.
 */
#include "command_table.h"

namespace cli {
namespace {

// The exit statuses, each command's help listing those it can give.
const char *const kExitSucceeded = QT_TRANSLATE_NOOP("help", "  0    everything succeeded\n");
// The wording for status 2 appears here for a command's own help and again in kExitCodes for the
// global help; a change belongs in both, and each is translated separately.
const char *const kExitBadInput =
    QT_TRANSLATE_NOOP("help", "  2    bad input (an address, a targets file, an option, a missing or damaged\n"
                              "       backup, a backup directory in use, a version the history does not hold):\n"
                              "       nothing was sent and nothing was written\n");

// Used by the global help only. The statuses 1, 4 and 8 are separate bits, so a sum can be taken
// apart again: 13 is 8 + 4 + 1, all three kinds of failure at once.
const char *const kExitCodes =
    QT_TRANSLATE_NOOP("help", "Exit status:\n"
                              "  0    everything succeeded\n"
                              "  1    a terminal failed, a diff found a difference, a photo had an image\n"
                              "       error, a terminal is stale, or standard output could not be written\n"
                              "  2    bad input (an address, a targets file, an option, a missing or damaged\n"
                              "       backup, a backup directory in use, a version the history does not hold):\n"
                              "       nothing was sent and nothing was written\n"
                              "  4    a fleet backup's version could not be made, its status recorded or its\n"
                              "       push made\n"
                              "  8    a fleet backup's --on-failure or --on-change command failed or ran out\n"
                              "       of time (4 and 8 add to 1 and to each other: 5 is a terminal and the\n"
                              "       push, and so on)\n"
                              "  130  interrupted: the terminals in flight finished, the others were skipped\n");

const char *const kTargetsFormat =
    QT_TRANSLATE_NOOP("help", "Targets file (--targets FILE, or - for standard input):\n"
                              "  one terminal per line: four numbers from 0 to 255 and an optional :port\n"
                              "  (default 80), e.g.\n"
                              "      192.168.10.21        # entrance, a comment after the address\n"
                              "      192.168.10.22:8080\n"
                              "  Blank lines and lines starting with # are skipped; LF, CR LF and CR line\n"
                              "  ends are read. A terminal listed twice, however written (127.0.0.1 and\n"
                              "  127.0.0.1:80), is refused. The file is UTF-8, UTF-16 with its byte-order mark,\n"
                              "  or in the system's code page; --encoding NAME names another (e.g. Shift_JIS).\n");

// The source must be a literal marked with QT_TRANSLATE_NOOP under this same "help" context. The
// text itself is the key, so one without a matching translation is shown as it is written.
QString help_text(const char *source)
{
    return Tr::translate("help", source);
}

} // namespace

// Splits the entry's string at spaces and drops empty parts, so "dir wait" gives the two names dir
// and wait even with a doubled space.
QStringList Command::option_names() const
{
    return QString::fromLatin1(options).split(u' ', Qt::SkipEmptyParts);
}

// Compares whole names: a command that takes only "on-change" does not take "on".
bool Command::takes(const QString &option) const
{
    return option_names().contains(option);
}

const std::vector<const Command *> &commands()
{
    // A new command needs its address here as well as its declaration in the header; without it
    // the command can neither be found nor be listed. The table is built at the first call and
    // holds only addresses, so the entries stay where they are defined.
    static const std::vector<const Command *> table = {
        &kBackupCommand,  &kApplyCommand,   &kDiffCommand,   &kStatusCommand, &kReportCommand, &kUpdateCommand,
        &kHistoryCommand, &kRestoreCommand, &kExportCommand, &kClearCommand,  &kCheckCommand,  &kConvertCommand};
    return table;
}

// The match is exact and case-sensitive: "check" is found, "Check" is not. parse turns the nullptr
// into a usage error, or into the global help under --help.
const Command *find_command(const QString &name)
{
    for (const Command *command : commands()) {
        if (name == QLatin1String(command->name))
            return command;
    }
    return nullptr;
}

QString global_help()
{
    QString text = Tr::translate("help", "Usage: velmora-cli COMMAND [options] [arguments]\n\n"
                                         "Backs up, compares and applies the UI settings of Velmora terminals, and "
                                         "turns\nperson lists into registration files.\n\nCommands:\n");
    for (const Command *command : commands())
        text += QStringLiteral("  velmora-cli %1\n").arg(QString::fromUtf8(command->help.usage));
    text += Tr::translate("help", "\n'velmora-cli COMMAND --help' tells more about one.\n\n") +
            help_text(kTargetsFormat) + u'\n' + help_text(kExitCodes);
    return text;
}

QString help_of(const Command &command)
{
    const CommandHelp &help = command.help;
    // The command's own statuses go between 0 and 2, which keeps the list in rising order.
    const QString exits = help_text(kExitSucceeded) + help_text(help.exits) + help_text(kExitBadInput);
    // One arg() call with all five texts fills the places in a single pass, so a %1 inside a help
    // text would not be taken for a place to fill.
    return Tr::translate("help", "Usage: velmora-cli %1\n\n%2\n\nOptions:\n%3\nExamples:\n%4\nExit status:\n%5")
        .arg(QString::fromUtf8(help.usage), help_text(help.summary), help_text(help.options),
             QString::fromUtf8(help.examples), exits);
}

} // namespace cli
