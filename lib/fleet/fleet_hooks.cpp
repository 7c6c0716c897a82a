#include "fleet/fleet_hooks.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace fleet {
namespace {

#ifdef _WIN32
// The hook and what it starts, so that a hook that outlasts its time ends whole. A child started in the
// moment before the hook joins it escapes; cmd has not read its command line by then.
class HookGroup
{
public:
    HookGroup() : m_job(CreateJobObjectW(nullptr, nullptr)) {}
    ~HookGroup()
    {
        if (m_job)
            CloseHandle(m_job);
    }
    HookGroup(const HookGroup &) = delete;
    HookGroup &operator=(const HookGroup &) = delete;

    void prepare(QProcess &process)
    {
        process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *arguments) {
            // What it says goes to standard error: standard output is this program's result lines.
            arguments->startupInfo->hStdOutput = arguments->startupInfo->hStdError;
        });
    }
    void started(const QProcess &process)
    {
        if (!m_job)
            return;
        const HANDLE handle = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE,
                                          static_cast<DWORD>(process.processId()));
        if (handle) {
            AssignProcessToJobObject(m_job, handle);
            CloseHandle(handle);
        }
    }
    void end(QProcess &process)
    {
        if (m_job)
            TerminateJobObject(m_job, 1);
        process.kill();
    }

private:
    HANDLE m_job;
};
#else
// The hook in a process group of its own, so that a hook that outlasts its time ends with everything it
// started (a sleep, a mail waiting on its server), not only the shell.
class HookGroup
{
public:
    void prepare(QProcess &process)
    {
        process.setChildProcessModifier([] {
            ::setpgid(0, 0);
            // What it says goes to standard error: standard output is this program's result lines.
            ::dup2(STDERR_FILENO, STDOUT_FILENO);
        });
    }
    void started(const QProcess &) {}
    void end(QProcess &process)
    {
        const auto pid = static_cast<pid_t>(process.processId());
        if (pid > 0)
            ::kill(-pid, SIGKILL);
        process.kill();
    }
};
#endif

} // namespace

HookOutcome run_hook(const QString &command, const QProcessEnvironment &environment, std::chrono::milliseconds limit,
                     const std::function<bool()> &stop)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    // What it says passes straight through as it comes, never held here: a hook may say a great deal, and
    // what it said before it ran out of time stays said.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
#ifdef _WIN32
    // cmd reads its own command line: the command goes to it as written.
    process.setProgram(QStringLiteral("cmd.exe"));
    process.setNativeArguments(QStringLiteral("/d /s /c \"%1\"").arg(command));
#else
    process.setProgram(QStringLiteral("/bin/sh"));
    process.setArguments({QStringLiteral("-c"), command});
#endif
    HookGroup group;
    group.prepare(process);
    std::fflush(stdout);
    std::fflush(stderr);
    process.start();
    if (!process.waitForStarted())
        return {false, QCoreApplication::translate("hook", "cannot start it: %1").arg(process.errorString())};
    group.started(process);
    process.closeWriteChannel(); // a hook that reads its input meets its end at once
    QElapsedTimer running;
    running.start();
    while (!process.waitForFinished(static_cast<int>(std::min<qint64>(100, limit.count() - running.elapsed() + 1)))) {
        if (stop && stop()) {
            group.end(process);
            process.waitForFinished();
            return {false, QCoreApplication::translate("hook", "stopped: interrupted")};
        }
        if (running.elapsed() >= limit.count()) {
            group.end(process);
            process.waitForFinished();
            return {false, QCoreApplication::translate("hook", "stopped after %1 s").arg(limit.count() / 1000.0)};
        }
    }
    if (process.exitStatus() != QProcess::NormalExit)
        return {false, QCoreApplication::translate("hook", "it crashed")};
    if (process.exitCode() != 0)
        return {false, QCoreApplication::translate("hook", "it ended with exit status %1").arg(process.exitCode())};
    return {true, {}};
}

} // namespace fleet
