#pragma once

// The commands of velmora-cli as one table: each one's name, help, the options it takes and what runs
// it. The help texts, the checks of the command line and the dispatch all read it.

#include "commands.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <vector>

namespace cli {

// The exit status of a command that only reads, shared by those commands' help.
inline constexpr const char *kExitReadOnly =
    QT_TRANSLATE_NOOP("help", "  1    standard output could not be written (a reader that leaves early, as\n"
                              "       head does, is no failure: the command ends quietly with 0)\n");

struct CommandHelp {
    const char *usage;
    const char *summary;
    const char *options;
    const char *examples;
    const char *exits; // the statuses it can give besides 0 and 2
};

struct Command {
    const char *name;
    CommandHelp help;
    const char *options; // the long names of the options it takes in any of its forms, space-separated
    int (*run)(const Options &options);

    QStringList option_names() const;
    bool takes(const QString &option) const;
};

// Every command, in the order the help lists them.
const std::vector<const Command *> &commands();
// The command of that name, or nullptr.
const Command *find_command(const QString &name);

QString global_help();
QString help_of(const Command &command);

// Each command's entry, defined beside the command in its own file.
extern const Command kBackupCommand;
extern const Command kApplyCommand;
extern const Command kDiffCommand;
extern const Command kStatusCommand;
extern const Command kReportCommand;
extern const Command kUpdateCommand;
extern const Command kHistoryCommand;
extern const Command kRestoreCommand;
extern const Command kExportCommand;
extern const Command kClearCommand;
extern const Command kCheckCommand;
extern const Command kConvertCommand;

} // namespace cli
