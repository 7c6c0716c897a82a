/*
 * Starts velmora-cli or a shell command as a child process and turns its end into a Run. Each
 * starter sets up a QProcess (environment, user or input) and hands it to finished(), which waits,
 * collects both output streams and logs a reason when there was no normal exit. The remaining
 * helpers label a simulated terminal's answers, look for a night's summary line and find a local
 * port that refuses connections.
 */
#include "cli_run.h"

#include "terminal_sim/terminal_sim.h"

#include <QFileInfo>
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
void drop_to(QProcess &process, unsigned user)
{
    // The modifier runs in the child before the program is loaded, so the test itself keeps its
    // user. Groups go first and the user last: once setuid has given up root, the other two calls
    // would be refused. If a step fails, the child ends with 126 instead of running the program
    // under the wrong user.
    process.setChildProcessModifier([user] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)
            ::_exit(126);
    });
}
#endif

QStringList lines_of(const QByteArray &bytes)
{
    QString text = QString::fromUtf8(bytes);
    // One closing newline is dropped, not all: "a\n\n" gives "a" and an empty line, while no
    // output or a lone newline gives an empty list.
    if (text.endsWith(u'\n'))
        text.chop(1);
    return text.isEmpty() ? QStringList() : text.split(u'\n');
}

// How long a program may take before the test gives up on it and kills it.
constexpr int kProgramLimitMs = 120000;

// Waits for the program and says, in the test's log, why it ended without an exit status of its own: it
// did not start, it was killed after the limit, or it crashed; with what it wrote to standard error.
Run finished(QProcess &process)
{
    Run run;
    const QString program = QFileInfo(process.program()).fileName() + u' ' + process.arguments().join(u' ');
    if (!process.waitForStarted(kProgramLimitMs)) {
        run.why = QStringLiteral("did not start: %1").arg(process.errorString());
    } else if (!process.waitForFinished(kProgramLimitMs)) {
        process.kill();
        // kill() returns at once; this second wait lets the process end before its output is read
        // below.
        process.waitForFinished();
        run.why = QStringLiteral("did not end within %1 s and was killed").arg(kProgramLimitMs / 1000);
    } else if (process.exitStatus() != QProcess::NormalExit) {
        run.why = QStringLiteral("crashed (exit code %1, 0x%2)")
                      .arg(process.exitCode())
                      .arg(static_cast<quint32>(process.exitCode()), 8, 16, QLatin1Char('0'));
    } else {
        // The sole branch that sets exit_code; in the others it stays -1 and `why` is filled.
        run.exit_code = process.exitCode();
    }
    run.out = lines_of(process.readAllStandardOutput());
    run.err = lines_of(process.readAllStandardError());
    if (!run.why.isEmpty())
        qWarning("%s %s; standard error:\n%s", qPrintable(program), qPrintable(run.why),
                 qPrintable(run.err.join(u'\n')));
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
    return finished(process).exit_code;
}

Run cli_with_input(const QStringList &arguments, const QByteArray &input)
{
    QProcess process;
    process.start(QStringLiteral(VELMORA_CLI), arguments);
    process.write(input);
    // Closes standard input once the written bytes have gone out, so that a program reading to the
    // end of its input can finish.
    process.closeWriteChannel();
    Run run = finished(process);
    run.out.removeAll(QString());
    run.err.removeAll(QString());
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
    static const QRegularExpression dated(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2} (.*)$"));
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = dated.match(line);
        // The rest of the line must equal the summary exactly: "1 ok" does not match a line that
        // says "1 ok, 1 failed" after its date.
        if (match.hasMatch() && match.captured(1) == summary)
            return true;
    }
    return false;
}

QString refused_address()
{
    QTcpServer probe;
    // With no port given, the system picks a free one. Its number has to be read before close(),
    // after which serverPort() is 0.
    probe.listen(QHostAddress::LocalHost);
    const QString address = QStringLiteral("127.0.0.1:%1").arg(probe.serverPort());
    probe.close();
    return address;
}

} // namespace test_support
