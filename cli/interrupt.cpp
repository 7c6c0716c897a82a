/*
 * Turns an interrupt into a two-step stop. On POSIX the handler writes one byte into a pipe, and a
 * watcher thread reads it and calls on_signal(); on Windows the thread that delivers the console
 * event calls on_signal() itself. A counter tells the first signal, which prints a notice and
 * makes interrupted() true, from a later one, which names the entries between started() and
 * finished() and exits with 130. Worker threads and the signal thread share the map of those
 * entries, so a mutex guards it.
 */
#include "interrupt.h"

#include "output.h"

#include <QStringList>

#include <cstdlib>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace cli {
namespace {

// Signals reach a process, not an object: the one watch that is alive gets them.
std::atomic<InterruptWatch *> g_watch{nullptr};

#ifdef _WIN32
BOOL WINAPI on_console_event(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        if (InterruptWatch *watch = g_watch.load()) {
            // Runs on a thread of its own, which Windows makes for the event.
            watch->on_signal();
            return TRUE;
        }
        return FALSE;
    default: return FALSE;
    }
}
#else
int g_signal_pipe = -1;

// Only what is safe in a signal handler: one write to a pipe, read by the watcher thread.
void on_posix_signal(int)
{
    // The handler can run between a failed call and the interrupted code's look at errno, so the
    // value is put back after write().
    const int saved = errno;
    const char byte = 's';
    if (g_signal_pipe >= 0)
        [[maybe_unused]] const auto written = ::write(g_signal_pipe, &byte, 1);
    errno = saved;
}
#endif

} // namespace

InterruptWatch::InterruptWatch(QString in_flight_means) : m_in_flight_means(std::move(in_flight_means))
{
    g_watch = this;
#ifdef _WIN32
    SetConsoleCtrlHandler(on_console_event, TRUE);
#else
    if (::pipe(m_pipe) != 0)
        return;
    ::fcntl(m_pipe[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(m_pipe[1], F_SETFD, FD_CLOEXEC);
    g_signal_pipe = m_pipe[1];
    // The watcher runs before the handlers are installed, so the first signal's byte already has a
    // reader.
    m_watcher = std::thread([this] { watch(); });
    struct sigaction action = {};
    action.sa_handler = on_posix_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

InterruptWatch::~InterruptWatch()
{
#ifdef _WIN32
    SetConsoleCtrlHandler(on_console_event, FALSE);
#else
    // The order matters: default handling comes back first, then 'q' ends the watcher, and the
    // pipe is closed after the join, so the watcher never reads a closed descriptor.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    if (m_watcher.joinable()) {
        const char quit = 'q';
        [[maybe_unused]] const auto written = ::write(m_pipe[1], &quit, 1);
        m_watcher.join();
    }
    g_signal_pipe = -1;
    if (m_pipe[0] >= 0) {
        ::close(m_pipe[0]);
        ::close(m_pipe[1]);
    }
#endif
    g_watch = nullptr;
}

void InterruptWatch::watch()
{
#ifndef _WIN32
    for (;;) {
        char byte = 0;
        const auto got = ::read(m_pipe[0], &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || byte == 'q')
            return;
        on_signal();
    }
#endif
}

void InterruptWatch::on_signal()
{
    // fetch_add returns the count before the addition: 0 for the first signal, 1 for the second,
    // which goes on to the exit.
    if (m_signals.fetch_add(1) == 0) {
        print_error(Tr::translate("cli", "interrupted: starting no more terminals; those in flight finish "
                                         "(interrupt again to stop at once)"));
        return;
    }
    QStringList names;
    {
        std::lock_guard lock(m_mutex);
        for (const auto &[id, name] : m_in_flight)
            names << name;
    }
    if (names.isEmpty())
        print_error(Tr::translate("cli", "stopped at once"));
    else
        print_error(Tr::translate("cli", "stopped at once; %1: %2").arg(m_in_flight_means, names.join(QStringLiteral(", "))));
    // _Exit runs no destructors, so threads still at work are not waited for.
    std::_Exit(130);
}

void InterruptWatch::started(std::size_t id, const QString &name)
{
    std::lock_guard lock(m_mutex);
    m_in_flight[id] = name;
}

void InterruptWatch::finished(std::size_t id)
{
    std::lock_guard lock(m_mutex);
    m_in_flight.erase(id);
}

} // namespace cli
