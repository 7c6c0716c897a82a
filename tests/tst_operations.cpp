/*
 * Drives the terminal settings panel with synthetic mouse, key and timer events against a
 * simulated terminal, and judges it by its outward effects: message boxes, printed lines, button
 * states, requests received and the files under "data". A click returns only after its operation
 * is over, so the stream captures and the box watcher have to exist before it, and whatever must
 * happen meanwhile has to come from a timer. The paths are relative, so helpers and panel meet in
 * the current directory.
 */
#include "ip/add.h"
#include "ip/backup_store.h"
#include "json/json_reader.h"
#include "json/json_writer.h"
#include "ip/resource_list.h"
#include "terminal_sim/terminal_sim.h"

#include "test_support.h"

#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

using terminal_sim::Fault;
using terminal_sim::Json;
using terminal_sim::TerminalSim;
using test_support::address_of;
using test_support::BoxWatcher;
using test_support::StreamCapture;

namespace {

const QString kFailureBoxText = QStringLiteral("指定IPにはネットワークエラーが発生しました");

// The bytes the backup must hold for what the stand-in sent.
QByteArray file_form(const Json &sent)
{
    // The text goes through the program's own parser and writer, because the backup is compared
    // byte for byte and the simulator's dump() may space or escape the same values differently.
    return QByteArray::fromStdString(json::to_json_text(json::parse_json(sent.dump())));
}

QStringList backup_files()
{
    // Hidden entries are listed too, so a leftover temporary file with a leading dot would show up
    // in the comparisons. A directory that does not exist also gives an empty list, so a test that
    // expects no files has to check the directory itself separately.
    return QDir(QStringLiteral("data")).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

QStringList all_backup_files()
{
    QStringList files{QStringLiteral("ui.json")};
    for (const std::string_view name : ip::kUiResources)
        files << QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())) + QStringLiteral(".json");
    files.sort();
    return files;
}

// Puts backup files in place, as an earlier backup (or a hand) would have left them.
void put_backup(const std::vector<std::pair<QString, QByteArray>> &files)
{
    // A failed QVERIFY here marks the test as failed but leaves only this helper; the calling test
    // goes on.
    QVERIFY(QDir().mkpath(QStringLiteral("data")));
    for (const auto &[name, bytes] : files)
        QVERIFY2(test_support::write_file(QStringLiteral("data/") + name, bytes), qPrintable(name));
}

QByteArray read(const QString &name)
{
    return test_support::read_file(QStringLiteral("data/") + name);
}

// The terminal settings panel in a host, as the window lays it.
struct Panel : test_support::PanelFixture<ip::Add> {
    // One digit per button in the order save, clear, post: "111" means all three are enabled, and
    // "100" that only saving is possible, as when no backup exists.
    QString states() const
    {
        return test_support::enabled_pattern(
            {panel->setting_save_Button, panel->setting_clear_Button, panel->setting_post_Button});
    }
    // Types the address and clicks a button as a user would.
    void click(QPushButton *button, const QString &address)
    {
        panel->txt->setText(address);
        // A disabled button ignores mouse clicks, so without this check a wrong button state would
        // surface later as a missing box or request.
        QVERIFY2(button->isEnabled(), qPrintable(button->text()));
        QTest::mouseClick(button, Qt::LeftButton);
    }
};

} // namespace

class TestOperations : public QObject
{
    Q_OBJECT

private slots:
    void full_backup();
    void apply_to_another_terminal();
    void backup_from_a_switched_off_terminal();
    void other_failure_goes_to_standard_error();
    void clear_wipes_the_backup();
    void input_during_a_request_is_dropped();
    void closing_the_window_during_a_request();
    void the_window_paints_while_another_process_holds_the_backup();
    void focus_stays_where_the_user_left_it_data();
    void focus_stays_where_the_user_left_it();
};

void TestOperations::full_backup()
{
    TerminalSim sim;
    sim.start();
    Panel p;
    const QString address = address_of(sim);
    StreamCapture out(stdout);
    BoxWatcher boxes;
    p.click(p.panel->setting_save_Button, address);

    QCOMPARE(boxes.boxes().size(), std::size_t(1));
    QCOMPARE(boxes.boxes()[0].title, QStringLiteral("設定保存完了"));
    QCOMPARE(boxes.boxes()[0].text, address + QStringLiteral("の設定情報が保存しました。"));
    QCOMPARE(out.lines(), QStringList());
    QCOMPARE(p.states(), QStringLiteral("111"));

    // What the files hold is the operations unit's to show; here, that the click made them.
    QCOMPARE(backup_files(), all_backup_files());
    QCOMPARE(read(QStringLiteral("ui.json")), file_form(sim.config()));
    QCOMPARE(sim.requests().size(), std::size_t(7));
}

void TestOperations::apply_to_another_terminal()
{
    TerminalSim source;
    source.start();
    Json config = source.config();
    config["title"] = "別の端末の設定";
    config["volume"] = 35;
    source.set_config(config);
    TerminalSim target;
    target.start();
    // If both terminals started out equal, the comparison at the end would hold even if nothing
    // had been sent.
    QVERIFY(target.config() != source.config());

    Panel p;
    {
        BoxWatcher boxes;
        p.click(p.panel->setting_save_Button, address_of(source));
        QCOMPARE(boxes.titles(), QStringList{QStringLiteral("設定保存完了")});
    }
    StreamCapture out(stdout);
    BoxWatcher boxes;
    p.click(p.panel->setting_post_Button, address_of(target));

    QCOMPARE(out.lines(), QStringList{QStringLiteral("setting_post_click")});
    QCOMPARE(boxes.boxes().size(), std::size_t(1));
    QCOMPARE(boxes.boxes()[0].title, QStringLiteral("設定しました。"));
    QCOMPARE(boxes.boxes()[0].text, address_of(target) + QStringLiteral("の設定しました。"));
    QCOMPARE(p.states(), QStringLiteral("111"));

    // (nlohmann values do not print through QCOMPARE)
    QVERIFY(target.config() == source.config());
    QCOMPARE(target.requests().size(), std::size_t(7));
}

void TestOperations::backup_from_a_switched_off_terminal()
{
    // A port that was free a moment ago: the connection is refused.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    // The address is taken before close(), since a closed server reports port 0. Listening without
    // a port number lets the system pick a free one.
    const QString address = QStringLiteral("127.0.0.1:%1").arg(probe.serverPort());
    probe.close();

    Panel p;
    StreamCapture out(stdout);
    BoxWatcher boxes;
    p.click(p.panel->setting_save_Button, address);

    QCOMPARE(boxes.boxes().size(), std::size_t(1));
    QCOMPARE(boxes.boxes()[0].title, QStringLiteral("エラー"));
    QCOMPARE(boxes.boxes()[0].text, address + kFailureBoxText);
    QCOMPARE(out.lines().size(), 1);
    QVERIFY2(out.lines()[0].startsWith(QStringLiteral("エラー :  ")) &&
                 out.lines()[0].contains(address.section(u':', 1)),
             qPrintable(out.lines()[0]));
    // The failed backup still leaves an empty directory, and with no files in it only the save
    // button stays enabled.
    QVERIFY(QFileInfo(QStringLiteral("data")).isDir());
    QCOMPARE(backup_files(), QStringList());
    QCOMPARE(p.states(), QStringLiteral("100"));
}

void TestOperations::other_failure_goes_to_standard_error()
{
    TerminalSim sim;
    sim.start();
    Panel p;
    // The third file ends in the middle of a string while the other two parse, so the post fails
    // on local data and not on the network.
    put_backup({{QStringLiteral("ui.json"), "{}"},
                {QStringLiteral("AbnormalTemperature.json"), "{}"},
                {QStringLiteral("LivenessWarning.json"), "{\"cut"}});
    p.panel->txt->setText(address_of(sim));

    StreamCapture out(stdout);
    StreamCapture err(stderr);
    BoxWatcher boxes;
    QTest::mouseClick(p.panel->setting_post_Button, Qt::LeftButton);
    err.restore();

    // Not a single request may have gone out: the backup is read and checked before the terminal
    // is contacted, which keeps a damaged file from leaving a terminal half configured.
    QVERIFY(sim.requests().empty());
    QVERIFY(boxes.boxes().empty());
    QCOMPARE(out.lines(), QStringList{QStringLiteral("setting_post_click")});
    QCOMPARE(err.lines().size(), 1);
    QVERIFY2(err.lines()[0].contains(QDir::toNativeSeparators(QStringLiteral("data/LivenessWarning.json"))),
             qPrintable(err.lines()[0]));
    QVERIFY(p.panel->setting_post_Button->isEnabled());
}

void TestOperations::clear_wipes_the_backup()
{
    Panel p;
    // The clear has to remove a subdirectory as well as the backup files, yet keep "data" itself.
    QVERIFY(QDir().mkpath(QStringLiteral("data/extra")));
    for (const QString &file : all_backup_files())
        QVERIFY(test_support::write_file(QStringLiteral("data/") + file, "{}"));
    p.panel->txt->setText(QStringLiteral("10.1.1.1"));
    QCOMPARE(p.states(), QStringLiteral("111"));

    BoxWatcher boxes;
    QTest::mouseClick(p.panel->setting_clear_Button, Qt::LeftButton);
    QCOMPARE(boxes.boxes().size(), std::size_t(1));
    QCOMPARE(boxes.boxes()[0].title, QStringLiteral("設定クリア"));
    QCOMPARE(boxes.boxes()[0].text, QStringLiteral("設定をクリアしました"));
    QVERIFY(QFileInfo(QStringLiteral("data")).isDir());
    QCOMPARE(QDir(QStringLiteral("data")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
    QCOMPARE(p.states(), QStringLiteral("100"));
}

void TestOperations::input_during_a_request_is_dropped()
{
    TerminalSim sim;
    sim.start();
    // The simulator keeps this answer back until release_held(), which gives the timer below a
    // definite moment when the backup is waiting.
    sim.set_fault("getUIConfig", *Fault::parse("hold"));
    Panel p;
    const QString address = address_of(sim);
    p.panel->txt->setFocus();
    int clicks_seen = 0;
    connect(p.panel->setting_clear_Button, &QPushButton::clicked, this, [&] { ++clicks_seen; });
    int wheels_seen = 0;
    struct WheelCounter : QObject {
        int *seen;
        explicit WheelCounter(int *counter) : seen(counter) {}
        // The filter returns false, so it counts wheel events without changing their course. The
        // count is needed because scrolling leaves no trace in a line edit's text.
        bool eventFilter(QObject *, QEvent *event) override
        {
            *seen += event->type() == QEvent::Wheel ? 1 : 0;
            return false;
        }
    } wheel_counter(&wheels_seen);
    p.panel->txt->installEventFilter(&wheel_counter);

    // While the backup waits for the terminal, the user types, composes Japanese text with an input
    // method, pastes with the shortcut, scrolls and clicks.
    QApplication::clipboard()->setText(QStringLiteral("pasted"));
    QTimer typist;
    QObject::connect(&typist, &QTimer::timeout, p.panel->txt, [&] {
        // click() does not return until the backup is over, so the input comes from this timer,
        // which polls every 10 ms until the request has reached the simulator.
        if (sim.held() == 0)
            return;
        // Stopped before anything is typed, so that a further tick cannot start the input a second
        // time.
        typist.stop();
        QTest::keyClicks(p.panel->txt, QStringLiteral("999"));
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("日本語"));
        QApplication::sendEvent(p.panel->txt, &commit);
        QTest::keySequence(p.panel->txt, QKeySequence::Paste);
        QWheelEvent wheel(QPointF(5, 5), p.panel->txt->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(p.panel->txt, &wheel);
        QTest::mouseClick(p.panel->setting_clear_Button, Qt::LeftButton);
        sim.release_held();
    });
    typist.start(10);
    BoxWatcher boxes;
    p.click(p.panel->setting_save_Button, address);
    // Input that was merely postponed would be delivered here and spoil the checks below; it has
    // to be dropped for good.
    QCoreApplication::processEvents();

    QCOMPARE(boxes.titles(), QStringList{QStringLiteral("設定保存完了")});
    QCOMPARE(p.panel->txt->text(), address);
    QCOMPARE(clicks_seen, 0);
    QCOMPARE(wheels_seen, 0);
    QCOMPARE(backup_files(), all_backup_files());
}

void TestOperations::closing_the_window_during_a_request()
{
    TerminalSim sim;
    sim.start();
    sim.set_fault("getUIResource:MaskAlarm", *Fault::parse("delay:20000"));
    Panel p;
    put_backup({{QStringLiteral("ui.json"), "\"earlier\""}});
    p.panel->txt->setText(address_of(sim));

    // Once the backup waits for the slow read, the user closes the window; the application quits.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        // The count reaches three when the delayed request has arrived, so earlier answers are
        // already in and there is partial work to throw away.
        if (sim.requests().size() == 3)
            p.host.close();
    });
    closer.start(20);
    // The click is queued to run inside exec(), so that closing the window during the backup ends
    // that loop and exec() returns.
    QTimer::singleShot(0, p.panel->setting_save_Button, &QPushButton::click);
    StreamCapture out(stdout);
    QApplication::exec();
    closer.stop();

    // The backup was given up: the earlier one is as it was, and nothing is left beside it.
    QCOMPARE(backup_files(), QStringList{QStringLiteral("ui.json")});
    QCOMPARE(read(QStringLiteral("ui.json")), QByteArray("\"earlier\""));
    QCOMPARE(QDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("data")});
    QCOMPARE(sim.requests().size(), std::size_t(3));
    QCOMPARE(out.lines().size(), 1);
    QVERIFY2(out.lines()[0].startsWith(QStringLiteral("エラー :  ")), qPrintable(out.lines()[0]));
}

void TestOperations::the_window_paints_while_another_process_holds_the_backup()
{
    TerminalSim sim;
    sim.start();
    Panel p;
    // Another operation holds the backup directory, and lets go a moment after the click.
    auto held = std::make_unique<ip::StoreLock>(ip::BackupStore(), ip::StoreLock::Purpose::Write);
    bool ran = false;
    // The timer can fire during the wait only if waiting for the lock keeps the event loop
    // running; a wait that blocked the thread would also keep the lock from being released.
    QTimer::singleShot(300, p.panel, [&] {
        ran = true;
        p.panel->update();
        held.reset();
    });
    BoxWatcher boxes;
    p.click(p.panel->setting_save_Button, address_of(sim));
    // The event loop ran during the wait (the window painted), and the backup went on once it could.
    QVERIFY(ran);
    QCOMPARE(boxes.titles(), QStringList{QStringLiteral("設定保存完了")});
    QCOMPARE(backup_files(), all_backup_files());
}

void TestOperations::focus_stays_where_the_user_left_it_data()
{
    // The two faults end differently: a message box takes the focus away and has to give it back,
    // while a failure without a box must not move it at all.
    QTest::addColumn<QString>("fault");
    QTest::newRow("an answer that is not JSON") << "not-json";   // no box
    QTest::newRow("a network failure") << "500";                 // a box, then back
}

void TestOperations::focus_stays_where_the_user_left_it()
{
    QFETCH(QString, fault);
    TerminalSim sim;
    sim.start();
    sim.set_fault("getUIConfig", *Fault::parse(fault.toStdString()));
    Panel p;
    put_backup({{QStringLiteral("ui.json"), "{}"}});
    p.panel->validate_username();
    p.host.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&p.host));
    p.panel->txt->setText(address_of(sim));
    p.panel->setting_save_Button->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), p.panel->setting_save_Button);
    StreamCapture out(stdout);
    StreamCapture err(stderr);
    BoxWatcher boxes;
    // The user presses Space on the backup button, which fails.
    QTest::keyClick(p.panel->setting_save_Button, Qt::Key_Space);
    err.restore();
    out.restore();
    // The window's focus, which comes back with it once the box has gone.
    QTRY_COMPARE(p.host.focusWidget(), p.panel->setting_save_Button);
    // The backup is still there: nothing cleared it.
    QCOMPARE(read(QStringLiteral("ui.json")), QByteArray("{}"));
}

QTEST_MAIN(TestOperations)
#include "tst_operations.moc"
