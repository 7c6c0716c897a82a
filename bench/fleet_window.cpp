// The fleet window as a user meets it, timed from inside: bench/fleet_window.py runs it.
//
//   bench_fleet_window open ROOT A1 A2     the table shown ("shown" on standard output as soon as it is
//                                          painted); A1's versions with the newest one's changes, chosen at
//                                          once; then A2's
//   bench_fleet_window backup ROOT         今すぐバックアップ clicked, until the run has ended
//
// Each prints one line of JSON at its end. While the window works, a 10 ms timer on the GUI thread keeps
// the longest gap between its ticks: the longest the window could not answer.
#include "fleet_history.h"
#include "fleet_window.h"

#include "image/photo_encoder.h"
#include "pool/process_end.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <cstdio>

namespace {

// The process's peak resident memory, in MB (Linux: VmHWM; elsewhere 0).
double peak_megabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

struct StallWatch {
    QTimer timer;
    QElapsedTimer since;
    qint64 worst = 0;
    StallWatch()
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            worst = std::max(worst, since.restart() - 10);
        });
        since.start();
        timer.start();
    }
};

} // namespace

int run(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 3)
        return 2;
    const QString mode = arguments[1];
    const QString root = arguments[2];
    fleet_window::FleetWindow window;
    // The versions may be read before the window is painted: heard from the start.
    QSignalSpy indexed(&window, &fleet_window::FleetWindow::versions_indexed);
    StallWatch watch;
    QElapsedTimer clock;
    clock.start();
    if (!window.open_fleet(root))
        return 1;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    window.repaint();
    const qint64 shown = clock.elapsed();
    std::printf("shown\n");
    std::fflush(stdout);

    if (mode == QStringLiteral("open")) {
        // A terminal chosen the moment the table is there: its versions come with the index being read.
        fleet_window::HistoryPanel &history = window.history();
        QSignalSpy first_shown(&history, &fleet_window::HistoryPanel::terminal_shown);
        QElapsedTimer first;
        first.start();
        history.show_terminal(window.root(), arguments.value(3));
        if (first_shown.isEmpty() && !first_shown.wait(60000))
            return 1;
        const qint64 first_ms = first.elapsed();
        if (indexed.isEmpty() && !indexed.wait(60000))
            return 1;
        // Then another terminal, as a user goes down the list.
        QElapsedTimer next;
        next.start();
        history.show_terminal(window.root(), arguments.value(4));
        QCoreApplication::processEvents();
        const qint64 next_ms = next.elapsed();
        std::printf("{\"open_ms\": %lld, \"rows\": %d, \"first_versions_ms\": %lld, \"versions_ms\": %lld, "
                    "\"versions\": %d, \"differences\": %d, \"worst_stall_ms\": %lld, \"peak_mb\": %.0f}\n",
                    static_cast<long long>(shown), window.model().rowCount(), static_cast<long long>(first_ms),
                    static_cast<long long>(next_ms), history.versions().rowCount(), history.differences().rowCount(),
                    static_cast<long long>(watch.worst), peak_megabytes());
        return 0;
    }

    // backup: the stall that counts is the run's, not the window's first paint.
    QSignalSpy finished(&window, &fleet_window::FleetWindow::run_finished);
    QCoreApplication::processEvents();
    watch.worst = 0;
    watch.since.restart();
    // A box at the end (terminals failed, the history step's trouble) is answered as a user would.
    QTimer boxes;
    boxes.setInterval(100);
    QObject::connect(&boxes, &QTimer::timeout, [] {
        if (QWidget *modal = QApplication::activeModalWidget())
            modal->close();
    });
    boxes.start();
    QElapsedTimer run;
    run.start();
    window.back_up_now();
    if (!finished.wait(3600 * 1000))
        return 1;
    const qint64 run_ms = run.elapsed();
    std::printf("{\"run_ms\": %lld, \"rows\": %d, \"worst_stall_ms\": %lld, \"peak_mb\": %.0f}\n",
                static_cast<long long>(run_ms), window.model().rowCount(), static_cast<long long>(watch.worst),
                peak_megabytes());
    return 0;
}

int main(int argc, char *argv[])
{
    image::initialise_image_library(); // as velmora-fleet does: before any thread
    return pool::end_process(run(argc, argv));
}
