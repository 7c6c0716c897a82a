/*
 * Builds a Menubaer on a fresh QMainWindow in each test and triggers its QActions directly,
 * without mouse or keyboard. Entries are reached by position, so the first test pins the order and
 * labels the other two rely on. Opened pages are caught by a QDesktopServices handler, and
 * quitting shows in the event loop's exit status.
 */
#include "menubar/menubaer.h"

#include <QDesktopServices>
#include <QMainWindow>
#include <QMenu>
#include <QTest>
#include <QTimer>

namespace {

// Stands in for the default browser: records the pages it is asked to open.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    void open(const QUrl &url) { opened << url; }
};

} // namespace

class TestMenubar : public QObject
{
    Q_OBJECT

private slots:
    void menus_and_entries();
    void help_entries_open_the_download_page();
    void quit_ends_the_event_loop();
};

void TestMenubar::menus_and_entries()
{
    QMainWindow window;
    auto *bar = new Menubaer(&window);
    QCOMPARE(window.menuBar(), bar);

    const QList<QAction *> menus = bar->actions();
    // A mismatch returns from the test here, before menus[0] or menus[1] could index past the end.
    QCOMPARE(menus.size(), 2);
    QCOMPARE(menus[0]->text(), QStringLiteral("設定"));
    QCOMPARE(menus[1]->text(), QStringLiteral("ヘルプ"));
    QStringList settings, help;
    for (const QAction *entry : menus[0]->menu()->actions())
        settings << entry->text();
    for (const QAction *entry : menus[1]->menu()->actions())
        help << entry->text();
    QCOMPARE(settings, QStringList{QStringLiteral("終了")});
    QCOMPARE(help, (QStringList{QStringLiteral("お問い合わせ"), QStringLiteral("ユーザーページ"),
                                QStringLiteral("カタログダウンロード")}));
    QVERIFY(!menus[0]->menu()->isTearOffEnabled());
    QVERIFY(!menus[1]->menu()->isTearOffEnabled());
}

void TestMenubar::help_entries_open_the_download_page()
{
    UrlRecorder browser;
    // The handler is invoked by name, so open must remain a slot with exactly this spelling.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    QMainWindow window;
    auto *bar = new Menubaer(&window);
    for (QAction *entry : bar->actions()[1]->menu()->actions())
        entry->trigger();
    // Unregistered before the comparisons, since a failing one returns early and would leave the
    // handler pointing at a destroyed browser.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));

    const QUrl page(QStringLiteral("https://velmora.example/download/"));
    QCOMPARE(QString::fromLatin1(Menubaer::kDownloadPage), page.toString());
    QCOMPARE(browser.opened, (QList<QUrl>{page, page, page}));
}

void TestMenubar::quit_ends_the_event_loop()
{
    QMainWindow window;
    auto *bar = new Menubaer(&window);
    window.show();
    bool quit_by_menu = false;
    // Queued until exec() runs, because a quit requested before the loop starts would not end it.
    QTimer::singleShot(0, bar, [&] {
        quit_by_menu = true;
        bar->actions()[0]->menu()->actions()[0]->trigger();
    });
    // Should the entry not end the loop, this ends it with a failure instead of hanging.
    QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(1); });
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(quit_by_menu);
}

// Widgets need the QApplication that this macro creates.
QTEST_MAIN(TestMenubar)
#include "tst_menubar.moc"
