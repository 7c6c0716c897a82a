#include "pool/ordered_pool.h"

#include <algorithm>
#include <chrono>
#include <QThread>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <memory>
#include <vector>

namespace pool {

int default_jobs()
{
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
}

bool run_in_order(std::size_t count, int jobs, std::size_t window, const std::function<void(std::size_t)> &work,
                  const std::function<void(std::size_t)> &done, const Hooks &hooks)
{
    window = std::max<std::size_t>(window, 1);
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> finished(count, false);
    std::size_t finished_count = 0;
    std::size_t next = 0;     // the next item to start
    std::size_t reported = 0; // the next item to hand to done()
    bool stopping = false;
    // The first exception of a work() or a done(): it stops new work, and reaches the caller once every
    // thread has been joined.
    std::exception_ptr failure;

    std::size_t alive = 0; // workers not yet returned
    // Qt's own threads: work uses Qt objects, and Qt ends the thread data of threads it made itself
    // (the thread data Qt adopts for other threads ends badly on MinGW builds when they exit).
    std::vector<std::unique_ptr<QThread>> workers;
    const std::size_t threads = std::min<std::size_t>(count, static_cast<std::size_t>(std::max(jobs, 1)));
    alive = threads;
    for (std::size_t t = 0; t < threads; ++t) {
        workers.emplace_back(QThread::create([&] {
            for (;;) {
                std::size_t i = 0;
                {
                    std::unique_lock lock(mutex);
                    changed.wait(lock, [&] { return stopping || next >= count || next < reported + window; });
                    if (stopping || next >= count) {
                        --alive;
                        changed.notify_all();
                        return;
                    }
                    i = next++;
                }
                try {
                    work(i);
                } catch (...) {
                    std::lock_guard lock(mutex);
                    if (!failure)
                        failure = std::current_exception();
                    stopping = true;
                }
                {
                    std::lock_guard lock(mutex);
                    finished[i] = true;
                    ++finished_count;
                }
                changed.notify_all();
            }
        }));
        workers.back()->start();
    }

    std::size_t progress_shown = 0;
    bool cancelled = false;
    while (!cancelled) {
        std::size_t first_unreported = 0;
        std::size_t ready = 0;
        std::size_t now_finished = 0;
        {
            std::unique_lock lock(mutex);
            if (reported >= count || failure)
                break;
            const auto something_new = [&] { return finished[reported] || finished_count != progress_shown; };
            if (hooks.idle)
                changed.wait_for(lock, std::chrono::milliseconds(20), something_new);
            else
                changed.wait(lock, something_new);
            // A failed work() is marked finished only after the failure is recorded: none is ever handed on.
            if (failure)
                break;
            first_unreported = reported;
            ready = reported;
            while (ready < count && finished[ready])
                ++ready;
            now_finished = finished_count;
        }
        try {
            if (hooks.progress && now_finished != progress_shown)
                hooks.progress(now_finished);
            progress_shown = now_finished;
            for (std::size_t i = first_unreported; i < ready; ++i) {
                done(i);
                std::lock_guard lock(mutex);
                reported = i + 1;
            }
            if (hooks.idle)
                hooks.idle();
            cancelled = hooks.cancelled && hooks.cancelled();
        } catch (...) {
            std::lock_guard lock(mutex);
            if (!failure)
                failure = std::current_exception();
            stopping = true;
        }
        changed.notify_all();
    }
    {
        std::lock_guard lock(mutex);
        stopping = true;
        if (hooks.stop && (cancelled || failure))
            *hooks.stop = true;
    }
    changed.notify_all();
    // Work in flight ends by itself; meanwhile the caller's idle() goes on (a window keeps painting).
    if (hooks.idle) {
        for (;;) {
            {
                std::unique_lock lock(mutex);
                if (changed.wait_for(lock, std::chrono::milliseconds(20), [&] { return alive == 0; }))
                    break;
            }
            try {
                hooks.idle();
            } catch (...) {
                std::lock_guard lock(mutex);
                if (!failure)
                    failure = std::current_exception();
            }
        }
    }
    for (const std::unique_ptr<QThread> &worker : workers)
        worker->wait();
    if (failure)
        std::rethrow_exception(failure);
    return !cancelled;
}

} // namespace pool
