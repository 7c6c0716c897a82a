/*
 * Starts the command-line program or a shell as a child process, waits up to a minute for it and
 * turns its exit status and output into plain values. Changing user happens in the child alone, so
 * the test keeps its own rights. The other helpers mark a simulated terminal's answers, search
 * captured lines and find a port that refuses connections.
 */
#include "cli_run.h"

#include "terminal_sim/terminal_sim.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>

#ifdef Q_OS_LINUX
#include <grp.h>
#include <unistd.h>
#endif

namespace test_support {

using terminal_sim::Json;
using terminal_sim::TerminalSim;

namespace {

#ifdef Q_OS_LINUX
// Call this before start(): the modifier runs in the child between fork and exec. The user id goes
// last, because without root the groups could no longer be changed. If a step fails the child
// exits with 126 rather than run the program with root's rights.
void drop_to(QProcess &process, unsigned user)
{
    process.setChildProcessModifier([user] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)
            ::_exit(126);
    });
}
#endif

// A timeout or a failed start leaves the Run at its defaults, exit_code -1 and no lines. The
// second wait reaps the killed child.
Run finished(QProcess &process)
{
    Run run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Only the final line end is dropped, so inner blank lines survive: "a\n\nb\n" gives "a", "",
    // "b". Empty output gives no lines rather than one empty line.
    const auto lines = [](const QByteArray &bytes) {
        QString text = QString::fromUtf8(bytes);
        if (text.endsWith(u'\n'))
            text.chop(1);
        return text.isEmpty() ? QStringList() : text.split(u'\n');
    };
    run.out = lines(process.readAllStandardOutput());
    run.err = lines(process.readAllStandardError());
    return run;
}

} // namespace

Run cli(const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess process;
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VELMORA_CLI), arguments);
    return finished(process);
}

Run cli_as(unsigned user, const QString &home, const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    process.setProcessEnvironment(environment);
#ifdef Q_OS_LINUX
    drop_to(process, user);
#else
    Q_UNUSED(user);
#endif
    process.start(QStringLiteral(VELMORA_CLI), arguments);
    return finished(process);
}

int shell_as(unsigned user, const QString &command)
{
    QProcess process;
#ifdef Q_OS_LINUX
    drop_to(process, user);
#else
    Q_UNUSED(user);
#endif
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    if (!process.waitForFinished(60000))
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

Run cli_with_input(const QStringList &arguments, const QByteArray &input)
{
    QProcess process;
    process.start(QStringLiteral(VELMORA_CLI), arguments);
    process.write(input);
    // Ends the input once the written bytes are out; a program that reads to the end would
    // otherwise wait until the time limit.
    process.closeWriteChannel();
    Run run;
    if (!process.waitForFinished(60000))
        return run;
    run.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    run.err = QString::fromUtf8(process.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    return run;
}

void mark_terminal(TerminalSim &sim, const std::string &from)
{
    Json config = sim.config();
    config["from"] = from;
    sim.set_config(config);
    for (const std::string &name : TerminalSim::resource_names()) {
        Json answer = sim.resource(name);
        answer["from"] = from;
        sim.set_resource(name, answer);
    }
}

bool night_summary(const QStringList &lines, const QString &summary)
{
    // The whole rest after the date must equal the summary, so "1 ok" does not match a line ending
    // in "1 ok, 1 failed".
    static const QRegularExpression dated(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2} (.*)$"));
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = dated.match(line);
        if (match.hasMatch() && match.captured(1) == summary)
            return true;
    }
    return false;
}

QString refused_address()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    // The system picked this free port; it must be read before close(), after which serverPort()
    // gives 0.
    const QString address = QStringLiteral("127.0.0.1:%1").arg(probe.serverPort());
    probe.close();
    return address;
}

} // namespace test_support
