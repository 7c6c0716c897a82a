#pragma once

#include <atomic>
#include <cstddef>
#include <functional>

// Work on many items at once, with the results taken in the items' order on the calling thread, so that
// what a user sees and the lines printed never depend on timing.
namespace pool {

struct Hooks {
    // Called on the calling thread whenever more items have finished, with how many have.
    std::function<void(std::size_t)> progress;
    // Called on the calling thread about every 20 ms while it waits, e.g. to keep a window painting.
    std::function<void()> idle;
    // Asked on the calling thread while it waits; true starts no further work and ends the run.
    std::function<bool()> cancelled;
    // Raised when the run stops early (cancelled, or failed), for work in flight to give up waiting.
    std::atomic<bool> *stop = nullptr;
};

// The worker count for work that keeps a core busy: one per core, at least one, at most eight.
int default_jobs();

// Runs work(i) for every i below count on at most `jobs` threads at once. On the calling thread, done(i)
// is called for each i in order, as soon as work(i) and every work before it have finished. No work
// starts more than `window` places ahead of the next done(), which bounds what waits in memory.
// Returns false if the run was cancelled; done() was then called for a prefix of the items only.
// An exception from work() or done() (or a hook) starts no further work and ends the run: the threads are
// joined, done() has been called for a prefix of the items only, and the exception reaches the caller.
// While work in flight ends after a stop, idle() keeps being called, so that a window never freezes.
bool run_in_order(std::size_t count, int jobs, std::size_t window, const std::function<void(std::size_t)> &work,
                  const std::function<void(std::size_t)> &done, const Hooks &hooks = {});

} // namespace pool
