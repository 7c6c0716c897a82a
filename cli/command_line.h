#pragma once

// velmora-cli without its main(): the command line parsed and its command run.

#include <QString>
#include <QStringList>

namespace cli {

// Parses the whole command line (the program's name first) and runs its command, or prints the help or
// the version; returns the exit status. Bad input is said in one line on standard error, with status 2.
// Needs the application object, with the user's language installed.
int run_command_line(const QStringList &arguments);

// The push of ROOT's history, run by a child process of this program so that it can be ended at its
// deadline: `velmora-cli --push-worker ROOT`, the remote in VELMORA_PUSH_REMOTE (never on a command
// line, where other users could read a password). Prints a progress line now and then, and the result.
int push_worker(const QString &root);

} // namespace cli
