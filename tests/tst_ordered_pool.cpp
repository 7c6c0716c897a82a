/*
 * Checks that pool::run_in_order hands results on by index although work finishes out of order,
 * and that an exception from either callback comes out of the call. Both tests pass a work
 * callback and a hand-over callback and record what the latter receives. Those records are plain
 * vectors without a lock, so the tests count on hand-over calls not overlapping.
 */
#include "pool/ordered_pool.h"

#include <QTest>

#include <atomic>
#include <stdexcept>
#include <vector>

class TestOrderedPool : public QObject
{
    Q_OBJECT

private slots:
    void results_come_in_order();
    void a_failure_stops_the_run_and_reaches_the_caller_data();
    void a_failure_stops_the_run_and_reaches_the_caller();
};

void TestOrderedPool::results_come_in_order()
{
    std::vector<std::size_t> order;
    // Item 0 sleeps 1000 microseconds and item 49 sleeps 20, so later items tend to finish first
    // and the order has to come from the pool.
    const bool whole = pool::run_in_order(
        50, 4, 8, [](std::size_t i) { QThread::usleep(static_cast<unsigned long>((50 - i) * 20)); },
        [&](std::size_t i) { order.push_back(i); });
    QVERIFY(whole);
    QCOMPARE(order.size(), std::size_t(50));
    for (std::size_t i = 0; i < order.size(); ++i)
        QCOMPARE(order[i], i);
}

void TestOrderedPool::a_failure_stops_the_run_and_reaches_the_caller_data()
{
    // Where the failure is thrown: in the work of item 20, or while item 20 is handed on.
    QTest::addColumn<bool>("in_work");
    QTest::newRow("in a work") << true;
    QTest::newRow("in the hand-over") << false;
}

void TestOrderedPool::a_failure_stops_the_run_and_reaches_the_caller()
{
    QFETCH(bool, in_work);
    constexpr std::size_t kFailing = 20;
    std::atomic<std::size_t> started{0};
    std::vector<std::size_t> done;
    try {
        pool::run_in_order(
            1000, 4, 8,
            [&](std::size_t i) {
                ++started;
                if (in_work && i == kFailing)
                    throw std::runtime_error("disk full");
                QThread::usleep(200);
            },
            [&](std::size_t i) {
                if (!in_work && i == kFailing)
                    throw std::runtime_error("disk full");
                // Items 0 to 19 are here before the hand-over of item 20 can throw, so that row
                // expects exactly 20; a failing work may overtake waiting items and leave fewer.
                done.push_back(i);
            });
        QFAIL("the failure was lost");
    } catch (const std::runtime_error &error) {
        QCOMPARE(QByteArray(error.what()), QByteArray("disk full"));
    }
    // A prefix was handed on, never the failed item or one after it, and no new work started after the
    // failure beyond what the window allowed.
    if (in_work)
        QVERIFY(done.size() <= kFailing);
    else
        QCOMPARE(done.size(), kFailing);
    for (std::size_t i = 0; i < done.size(); ++i)
        QCOMPARE(done[i], i);
    // The bound is 20 + 8 + 4 = 32 starts out of 1000, with 8 and 4 the figures given to the run.
    QVERIFY2(started.load() <= kFailing + 8 + 4, qPrintable(QString::number(started.load())));
}

QTEST_GUILESS_MAIN(TestOrderedPool)
#include "tst_ordered_pool.moc"
