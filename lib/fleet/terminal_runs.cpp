/*
 * Runs one operation per terminal on the ordered pool and turns each outcome into a
 * TerminalResult. The pool's work callback fills the slot of its index in a shared vector, and the
 * in-order callback reads that slot back, counts it and appends it to the results. A stop reason
 * is kept under a mutex, so that terminals whose turn comes later are skipped with it.
 */
#include "fleet/terminal_runs.h"

#include "pool/ordered_pool.h"

#include <mutex>

namespace fleet {

TerminalRuns run_terminals(const std::vector<Target> &targets, int jobs,
                           const std::function<ip::settings_copy::Report(const Target &)> &operation,
                           const TerminalObserver &observer, const StopAsked &stop)
{
    struct Done {
        ip::settings_copy::Report report;
        std::optional<QString> skipped; // why
    };
    // One slot per target, sized before the pool starts: the workers write to separate elements
    // without a lock, and no growth moves them.
    std::vector<Done> done(targets.size());
    std::mutex stopping;
    std::optional<QString> stopped;
    // The first reason sticks: once it is set, stop() is not asked again. The lock also keeps two
    // workers from asking at once.
    const auto stop_reason = [&]() -> std::optional<QString> {
        const std::lock_guard lock(stopping);
        if (!stopped && stop)
            stopped = stop();
        return stopped;
    };
    const auto result_of = [&](std::size_t i) {
        TerminalResult result{targets[i].endpoint.normalized(), {}, {}, {}, {}};
        if (done[i].skipped) {
            result.word = QStringLiteral("skipped");
            result.reason = *done[i].skipped;
        } else {
            const bool succeeded = done[i].report.succeeded();
            result.word = succeeded ? QStringLiteral("ok") : QStringLiteral("failed");
            result.reason = done[i].report.reason;
            if (!succeeded)
                result.failure = done[i].report.failure;
            else
                result.said = done[i].report.said;
        }
        return result;
    };
    TerminalRuns runs;
    if (observer.begun)
        observer.begun(targets);
    pool::run_in_order(
        targets.size(), jobs, targets.size(),
        [&](std::size_t i) {
            if (const std::optional<QString> reason = stop_reason()) {
                done[i].skipped = reason;
                return;
            }
            if (observer.started)
                observer.started(i, targets[i]);
            done[i].report = operation(targets[i]);
            if (observer.ended)
                observer.ended(i, result_of(i));
        },
        [&](std::size_t i) {
            // Built again from the slot, since a skipped terminal never reached ended() and needs
            // a result too.
            TerminalResult result = result_of(i);
            if (done[i].skipped)
                ++runs.skipped;
            else
                ++(done[i].report.succeeded() ? runs.ok : runs.failed);
            if (observer.finished)
                observer.finished(i, result, done[i].report.warnings);
            runs.results.push_back(std::move(result));
        },
        pool::Hooks{[&](std::size_t finished) {
                        if (observer.progress)
                            observer.progress(finished);
                    },
                    [&] {
                        if (observer.idle)
                            observer.idle();
                    },
                    {},
                    {}});
    const std::lock_guard lock(stopping);
    runs.stopped = stopped.has_value();
    return runs;
}

} // namespace fleet
