#pragma once

// The one way the fleet window runs work off the GUI thread: `work` on the window's own pool, then
// `done(result)` on the thread of `context`, from its event loop. `context` must outlive the pool's work:
// a window waits for its pool as it is destroyed. Work captures copies, never the window.

#include <QObject>
#include <QThreadPool>

#include <utility>

namespace fleet_window {

template <typename Work, typename Done>
void run_then(QThreadPool &pool, QObject *context, Work work, Done done)
{
    // `done` always comes from the event loop, never from within the call that started the work (which a
    // QFuture continuation does when the work has ended before it is attached).
    pool.start([context, work = std::move(work), done = std::move(done)]() mutable {
        QMetaObject::invokeMethod(
            context, [done = std::move(done), result = work()]() mutable { done(std::move(result)); },
            Qt::QueuedConnection);
    });
}

// Tells the latest of one kind of request from earlier ones, whose answers are dropped when they come.
class LatestRequest
{
public:
    quint64 ask() { return ++m_asked; }
    bool is_latest(quint64 request) const { return request == m_asked; }

private:
    quint64 m_asked = 0;
};

} // namespace fleet_window
