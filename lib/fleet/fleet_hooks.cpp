#include "fleet/fleet_hooks.h"

#include <QProcess>

#include <cstdio>

namespace fleet {

HookOutcome run_hook(const QString &command, const QProcessEnvironment &environment, std::chrono::milliseconds limit)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    // What it says goes to standard error: standard output is this program's result lines.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
#ifdef _WIN32
    // cmd reads its own command line: the command goes to it as written.
    process.setProgram(QStringLiteral("cmd.exe"));
    process.setNativeArguments(QStringLiteral("/d /s /c \"%1\"").arg(command));
#else
    process.setProgram(QStringLiteral("/bin/sh"));
    process.setArguments({QStringLiteral("-c"), command});
#endif
    process.start();
    if (!process.waitForStarted())
        return {false, QStringLiteral("cannot start it: %1").arg(process.errorString())};
    if (!process.waitForFinished(static_cast<int>(limit.count()))) {
        process.kill();
        process.waitForFinished();
        return {false, QStringLiteral("stopped after %1 s").arg(limit.count() / 1000.0)};
    }
    const QByteArray said = process.readAllStandardOutput();
    std::fwrite(said.constData(), 1, static_cast<std::size_t>(said.size()), stderr);
    std::fflush(stderr);
    if (process.exitStatus() != QProcess::NormalExit)
        return {false, QStringLiteral("it crashed")};
    if (process.exitCode() != 0)
        return {false, QStringLiteral("it ended with exit status %1").arg(process.exitCode())};
    return {true, {}};
}

} // namespace fleet
