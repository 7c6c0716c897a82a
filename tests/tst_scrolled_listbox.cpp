/*
 * Exercises ScrolledListbox as one widget made of a list and a separate vertical bar: how a grid
 * places it, how list calls reach the inner list, and how scrolling passes between list and bar.
 * Tests that measure positions or scroll ranges first show the window and wait for its exposure,
 * because sizes are not settled before that. Expected geometry and scroll values are mostly read
 * from the inner list and bar, which keeps the tests independent of style and font.
 */
#include "scrolled_listbox/scrolled_listbox.h"

#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QScrollBar>
#include <QTest>

namespace {

// Texts count from 1 while rows count from 0, so row 150 of items(200) reads "項目 151".
QStringList items(int n)
{
    QStringList out;
    for (int i = 1; i <= n; ++i)
        out << QStringLiteral("項目 %1").arg(i);
    return out;
}

} // namespace

class TestScrolledListbox : public QObject
{
    Q_OBJECT

private slots:
    void grid_places_the_container();
    void list_operations_keep_their_meaning();
    void list_and_bar_scroll_each_other();
};

void TestScrolledListbox::grid_places_the_container()
{
    QWidget window;
    auto *grid = new QGridLayout(&window);
    grid->addWidget(new QLabel(QStringLiteral("左"), &window), 0, 0);
    auto *box = new ScrolledListbox(&window);
    grid->addWidget(box, 0, 1);
    window.resize(300, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The container is what the grid holds; list and bar stay inside it, the bar at the list's right.
    QCOMPARE(grid->indexOf(box->frame()), 1);
    QCOMPARE(grid->indexOf(box->listbox()), -1);
    QCOMPARE(box->listbox()->parentWidget(), box->frame());
    QCOMPARE(box->yscroll()->parentWidget(), box->frame());
    // QRect::right() is left + width - 1, so one more is the first column past the list: no gap
    // and no overlap.
    QCOMPARE(box->yscroll()->x(), box->listbox()->geometry().right() + 1);
    QCOMPARE(box->yscroll()->height(), box->height());
    QCOMPARE(box->listbox()->height(), box->height());
    QCOMPARE(box->listbox()->width() + box->yscroll()->width(), box->width());

    // Geometry, hiding and showing move both together.
    grid->removeWidget(box);
    // The box has left the layout, so no later layout pass replaces this rectangle. Its right
    // edge, 10 + 150 = 160, is where the bar must end.
    box->setGeometry(10, 20, 150, 120);
    QCOMPARE(box->listbox()->mapTo(&window, QPoint(0, 0)), QPoint(10, 20));
    QCOMPARE(box->yscroll()->mapTo(&window, QPoint(0, 0)).x() + box->yscroll()->width(), 160);
    box->hide();
    QVERIFY(!box->listbox()->isVisible() && !box->yscroll()->isVisible());
    box->show();
    QVERIFY(box->listbox()->isVisible() && box->yscroll()->isVisible());
}

void TestScrolledListbox::list_operations_keep_their_meaning()
{
    ScrolledListbox box(nullptr, {{QStringLiteral("selectionMode"), int(QAbstractItemView::MultiSelection)},
                                  {QStringLiteral("verticalScrollBarPolicy"), int(Qt::ScrollBarAlwaysOn)}});
    box.addItems(items(5));
    box.insertItem(0, QStringLiteral("先頭"));
    QCOMPARE(box.count(), 6);
    QCOMPARE(box.count(), box.listbox()->count());
    QCOMPARE(box.item(0)->text(), QStringLiteral("先頭"));
    // A taken item belongs to the caller, hence the delete.
    delete box.takeItem(0);
    QCOMPARE(box.count(), 5);
    QCOMPARE(box.option("selectionMode").toInt(), int(QAbstractItemView::MultiSelection));
    // The list's own vertical scrolling always goes to yscroll, whatever was asked for.
    QCOMPARE(box.listbox()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(!box.setOption("verticalScrollBarPolicy", int(Qt::ScrollBarAlwaysOn)));
    QCOMPARE(box.listbox()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    box.resize(200, 150);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QCOMPARE(box.visualItemRect(1), box.listbox()->visualItemRect(box.item(1)));
    // The comparison above would also pass with two empty rectangles; this shows that the rows are
    // really laid out.
    QVERIFY(box.visualItemRect(1).top() > box.visualItemRect(0).top());
}

void TestScrolledListbox::list_and_bar_scroll_each_other()
{
    ScrolledListbox box;
    box.addItems(items(200));
    box.resize(200, 150);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    // The list may work out its range in a later event, so this check keeps the event loop running
    // until it has.
    QTRY_VERIFY(box.yscroll()->maximum() > 0);
    QCOMPARE(box.yscroll()->maximum(), box.listbox()->verticalScrollBar()->maximum());

    // The list scrolls: the bar follows.
    box.listbox()->scrollToItem(box.item(150));
    QTRY_VERIFY(box.yscroll()->value() > 0);
    QCOMPARE(box.yscroll()->value(), box.listbox()->verticalScrollBar()->value());

    // The bar is dragged to the top: the list follows.
    box.yscroll()->setValue(0);
    // Compared without waiting: the list has to follow inside the setValue call itself.
    QCOMPARE(box.listbox()->verticalScrollBar()->value(), 0);
    QCOMPARE(box.listbox()->indexAt(QPoint(5, 5)).row(), 0);
    box.yscroll()->triggerAction(QAbstractSlider::SliderToMaximum);
    // At the bar's maximum the last row is wholly visible and row 0 wholly gone, so both ranges
    // end at the list's real end.
    QVERIFY(box.listbox()->viewport()->rect().contains(box.visualItemRect(199)));
    QVERIFY(!box.listbox()->viewport()->rect().intersects(box.visualItemRect(0)));
}

QTEST_MAIN(TestScrolledListbox)
#include "tst_scrolled_listbox.moc"
