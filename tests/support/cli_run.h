#pragma once

// velmora-cli started as a script would start it, for the suites that drive the program from outside.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <string>

namespace terminal_sim {
class TerminalSim;
}

namespace test_support {

struct Run {
    int exit_code = -1; // -1 when it did not start, crashed or did not end in time: `why` says which
    QStringList out;
    QStringList err;
    QString why; // empty when the program ended with an exit status of its own
};

// Runs velmora-cli in the working directory and waits for it to end; `environment`, when not empty,
// replaces the test's own.
Run cli(const QStringList &arguments, const QProcessEnvironment &environment = {});
// Runs velmora-cli as another user (Linux, run as root) with `home` as its home folder: the side of a test
// that is not root's.
Run cli_as(unsigned user, const QString &home, const QStringList &arguments);
// Runs a shell command as another user (Linux, run as root); its exit status, -1 if it did not end.
int shell_as(unsigned user, const QString &command);

// Runs velmora-cli with this text on its standard input; blank lines are dropped from what it wrote.
Run cli_with_input(const QStringList &arguments, const QByteArray &input);

// Marks every value a stand-in answers with `from`, so that a backup's files tell whose they are.
void mark_terminal(terminal_sim::TerminalSim &sim, const std::string &from);

// An address where nothing listens: the connection is refused.
QString refused_address();

// Whether a fleet night's output holds this summary: "1 ok, 1 failed" after the night's date and time
// ("2026-12-15 02:00 1 ok, 1 failed").
bool night_summary(const QStringList &lines, const QString &summary);

} // namespace test_support
