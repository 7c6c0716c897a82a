#pragma once

#include <QString>

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <thread>

namespace cli {

// Ctrl-C and SIGTERM (console control events on Windows) while it lives. The first asks the program to
// start nothing new and let what is in flight finish; the second ends the process at once with status
// 130, after one line on standard error naming what was still in flight. One per process.
class InterruptWatch
{
public:
    // `in_flight_means` completes the second signal's line: "may be half configured", ...
    explicit InterruptWatch(QString in_flight_means);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch &) = delete;
    InterruptWatch &operator=(const InterruptWatch &) = delete;

    bool interrupted() const { return m_signals.load() > 0; }

    // What is in flight, for the second signal's line.
    void started(std::size_t id, const QString &name);
    void finished(std::size_t id);

    // Called from the platform's signal delivery; not for other callers.
    void on_signal();

private:
    void watch();

    QString m_in_flight_means;
    std::atomic<int> m_signals{0};
    std::mutex m_mutex;
    std::map<std::size_t, QString> m_in_flight;
#ifndef _WIN32
    int m_pipe[2] = {-1, -1};
    std::thread m_watcher;
#endif
};

} // namespace cli
