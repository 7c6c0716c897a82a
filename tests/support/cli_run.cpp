#include "cli_run.h"

#include "terminal_sim/terminal_sim.h"

#include <QProcess>
#include <QTcpServer>

namespace test_support {

using terminal_sim::Json;
using terminal_sim::TerminalSim;

Run cli(const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess process;
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VELMORA_CLI), arguments);
    Run run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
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

Run cli_with_input(const QStringList &arguments, const QByteArray &input)
{
    QProcess process;
    process.start(QStringLiteral(VELMORA_CLI), arguments);
    process.write(input);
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

QString refused_address()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const QString address = QStringLiteral("127.0.0.1:%1").arg(probe.serverPort());
    probe.close();
    return address;
}

} // namespace test_support
