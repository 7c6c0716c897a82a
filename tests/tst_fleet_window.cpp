// The fleet window on a ROOT that the command line made: its table, worst first, and 今すぐバックアップ, which
// is the night the command line runs, with the same version and status; a ROOT another run holds.
#include "fleet_window.h"
#include "i18n/language.h"
#include "terminal_sim/terminal_sim.h"

#include "cli_run.h"
#include "test_support.h"

#include <QApplication>
#include <QDialog>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QLockFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <memory>
#include <tuple>
#include <vector>

using fleet_window::FleetWindow;
using fleet_window::TerminalsModel;
using terminal_sim::TerminalSim;
using test_support::address_of;
using test_support::cli;
using test_support::Run;
using test_support::WorkDir;

namespace {

const QString kRoot = QStringLiteral("nightly");
const QString kHostile = QStringLiteral("<b>太字</b>&amp;<img src=x>");

// Stand-ins in ROOT's own list, the last with a name made of markup, and an address that refuses.
struct Fleet {
    std::vector<std::unique_ptr<TerminalSim>> sims;
    QString refused = test_support::refused_address();

    explicit Fleet(int count)
    {
        QByteArray list;
        for (int i = 0; i < count; ++i) {
            sims.push_back(std::make_unique<TerminalSim>());
            sims.back()->start();
            const QString name = i + 1 == count ? kHostile : QStringLiteral("入口 %1").arg(i + 1);
            list += (address_of(*sims.back()) + QStringLiteral("  # ") + name + u'\n').toUtf8();
        }
        list += (refused + QStringLiteral("  # 通用口\n")).toUtf8();
        QDir().mkpath(kRoot);
        test_support::write_file(kRoot + QStringLiteral("/targets.txt"), list);
    }
};

Run night()
{
    return cli({QStringLiteral("backup"), QStringLiteral("--into"), kRoot, QStringLiteral("--timeout"), QStringLiteral("2")});
}

QStringList column(const TerminalsModel &model, int which)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out << model.data(model.index(row, which), Qt::DisplayRole).toString();
    return out;
}

QPushButton *button_named(QWidget &window, const QString &name)
{
    for (QPushButton *button : window.findChildren<QPushButton *>()) {
        if (button->accessibleName() == name)
            return button;
    }
    return nullptr;
}

// Closes the next message box that comes up, keeping its text; it looks for one for as long as `owner`
// (the test's window) lives, and no longer.
void answer_next_box(QObject *owner, QString *text)
{
    QTimer::singleShot(50, owner, [owner, text] {
        QWidget *box = QApplication::activeModalWidget();
        if (auto *message = qobject_cast<QMessageBox *>(box)) {
            *text = message->text();
            message->accept();
            return;
        }
        answer_next_box(owner, text);
    });
}

} // namespace

class TestFleetWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void a_fleet_made_by_the_command_line_opens_worst_first();
    void back_up_now_is_the_nights_run();
    void a_root_held_by_another_run_is_said_and_left_alone();
    void cancelled_mid_run_leaves_root_whole();
    void the_list_is_edited_and_a_bad_line_refused();
};

// As velmora-fleet does: its reasons and Qt's own buttons in Japanese.
void TestFleetWindow::initTestCase()
{
    i18n::install_translations(*QCoreApplication::instance(), QStringLiteral("ja"));
}

void TestFleetWindow::a_fleet_made_by_the_command_line_opens_worst_first()
{
    WorkDir dir;
    Fleet fleet(2);
    QCOMPARE(night().exit_code, 1);
    fleet.sims[0]->set_fault("getUIConfig", *terminal_sim::Fault::parse("500"));
    QCOMPARE(night().exit_code, 1);
    FleetWindow window;
    QVERIFY(window.open_fleet(kRoot));
    const TerminalsModel &model = window.model();
    QCOMPARE(column(model, TerminalsModel::State),
             (QStringList{QStringLiteral("失敗中（1回連続）"), QStringLiteral("未バックアップ"), QStringLiteral("正常")}));
    QCOMPARE(column(model, TerminalsModel::Address),
             (QStringList{address_of(*fleet.sims[0]), fleet.refused, address_of(*fleet.sims[1])}));
    QCOMPARE(column(model, TerminalsModel::Name), (QStringList{QStringLiteral("入口 1"), QStringLiteral("通用口"), kHostile}));
    QVERIFY2(column(model, TerminalsModel::Reason).value(0).startsWith(QStringLiteral("端末がエラーを返しました（HTTP 500）")),
             qPrintable(column(model, TerminalsModel::Reason).value(0)));
    QVERIFY2(column(model, TerminalsModel::Reason).value(1).startsWith(QStringLiteral("接続できません")),
             qPrintable(column(model, TerminalsModel::Reason).value(1)));
    QCOMPARE(column(model, TerminalsModel::Reason).value(2), QString());
    QVERIFY(column(model, TerminalsModel::LastSuccess).value(2).startsWith(QDate::currentDate().toString(QStringLiteral("yyyy/MM/dd"))));
    // The name made of markup is shown as the characters it is: the table draws its text plainly.
    auto *table = window.findChild<QTableView *>();
    QVERIFY(table);
    QCOMPARE(table->model()->data(table->model()->index(2, TerminalsModel::Name)).toString(), kHostile);
    QVERIFY(window.windowTitle().startsWith(QStringLiteral("Velmora設定リカバリーツール フリート管理")));
}

void TestFleetWindow::back_up_now_is_the_nights_run()
{
    WorkDir dir;
    Fleet fleet(2);
    QCOMPARE(night().exit_code, 1);
    terminal_sim::Json config = fleet.sims[0]->config();
    config["volume"] = 7;
    fleet.sims[0]->set_config(config);

    const int versions_before = static_cast<int>(cli({QStringLiteral("history"), QStringLiteral("--into"), kRoot}).out.size());
    FleetWindow window;
    window.show();
    QVERIFY(window.open_fleet(kRoot));
    QSignalSpy finished(&window, &FleetWindow::run_finished);
    QPushButton *backup = button_named(window, QStringLiteral("今すぐバックアップ"));
    QVERIFY(backup);
    QString box;
    answer_next_box(&window, &box); // the history step went well; a failing terminal is no box of its own
    QTest::mouseClick(backup, Qt::LeftButton);
    QVERIFY(finished.wait(60000));

    // The same version and status as the command line's night.
    const Run history = cli({QStringLiteral("history"), QStringLiteral("--into"), kRoot});
    QCOMPARE(static_cast<int>(history.out.size()), versions_before + 1);
    QVERIFY2(history.out.value(0).contains(QStringLiteral("backup: 2 ok, 1 failed; changed %1").arg(address_of(*fleet.sims[0]))),
             qPrintable(history.out.join(u'\n')));
    const Run status = cli({QStringLiteral("status"), QStringLiteral("--into"), kRoot});
    QVERIFY2(status.out.value(0).startsWith(fleet.refused + QStringLiteral(" (通用口) never backed up (2 failure(s))")),
             qPrintable(status.out.join(u'\n')));
    QCOMPARE(column(window.model(), TerminalsModel::State),
             (QStringList{QStringLiteral("未バックアップ"), QStringLiteral("正常"), QStringLiteral("正常")}));
    QVERIFY(!window.running());
    QVERIFY(box.isEmpty());
}

void TestFleetWindow::a_root_held_by_another_run_is_said_and_left_alone()
{
    WorkDir dir;
    Fleet fleet(1);
    QCOMPARE(night().exit_code, 1);
    const int versions_before = static_cast<int>(cli({QStringLiteral("history"), QStringLiteral("--into"), kRoot}).out.size());
    const QByteArray status_before = cli({QStringLiteral("status"), QStringLiteral("--into"), kRoot, QStringLiteral("--json")}).out.join(u'\n').toUtf8();
    // Another run holds ROOT, as the 2:00 backup would.
    QLockFile held(kRoot + QStringLiteral(".lock"));
    QVERIFY(held.tryLock());
    FleetWindow window;
    window.show();
    QVERIFY(window.open_fleet(kRoot));
    QSignalSpy finished(&window, &FleetWindow::run_finished);
    QString box;
    answer_next_box(&window, &box);
    QTest::mouseClick(button_named(window, QStringLiteral("今すぐバックアップ")), Qt::LeftButton);
    QVERIFY(finished.wait(30000));
    QTRY_VERIFY(!box.isEmpty());
    QVERIFY2(box.contains(QStringLiteral("別の実行")), qPrintable(box));
    held.unlock();
    QCOMPARE(cli({QStringLiteral("status"), QStringLiteral("--into"), kRoot, QStringLiteral("--json")}).out.join(u'\n').toUtf8(),
             status_before);
    QCOMPARE(static_cast<int>(cli({QStringLiteral("history"), QStringLiteral("--into"), kRoot}).out.size()), versions_before);
}

// 中止 while terminals answer slowly: those in flight finish, the rest are not begun, and ROOT is whole for
// the next night (its repository checks, nothing half written is left).
void TestFleetWindow::cancelled_mid_run_leaves_root_whole()
{
    WorkDir dir;
    Fleet fleet(12);
    QCOMPARE(night().exit_code, 1);
    terminal_sim::Json config = fleet.sims[0]->config(); // so that the run makes a version that says it all
    config["volume"] = 5;
    fleet.sims[0]->set_config(config);
    for (const std::unique_ptr<TerminalSim> &sim : fleet.sims)
        sim->set_fault("getUIConfig", *terminal_sim::Fault::parse("delay:1500"));
    FleetWindow window;
    window.show();
    QVERIFY(window.open_fleet(kRoot));
    QSignalSpy finished(&window, &FleetWindow::run_finished);
    QTest::mouseClick(button_named(window, QStringLiteral("今すぐバックアップ")), Qt::LeftButton);
    QTRY_VERIFY(column(window.model(), TerminalsModel::State).contains(QStringLiteral("バックアップ中…")));
    QPushButton *cancel = button_named(window, QStringLiteral("中止"));
    QVERIFY(cancel && cancel->isEnabled());
    QTest::mouseClick(cancel, Qt::LeftButton);
    QVERIFY(finished.wait(60000));
    QVERIFY(!window.running());

    // Of 13 terminals, 10 were begun at once: the others were left for the next night.
    const Run status = cli({QStringLiteral("status"), QStringLiteral("--into"), kRoot, QStringLiteral("--json")});
    QCOMPARE(status.exit_code, 0);
    const Run history = cli({QStringLiteral("history"), QStringLiteral("--into"), kRoot});
    QVERIFY2(history.out.value(0).contains(QStringLiteral(", 3 skipped")), qPrintable(history.out.join(u'\n')));
    QDirIterator leftovers(kRoot, {QStringLiteral("*.staging-*"), QStringLiteral("*.ready-*"), QStringLiteral("*.old-*")},
                           QDir::AllEntries | QDir::Hidden, QDirIterator::Subdirectories);
    QVERIFY2(!leftovers.hasNext(), qPrintable(leftovers.hasNext() ? leftovers.next() : QString()));
    if (!QStandardPaths::findExecutable(QStringLiteral("git")).isEmpty()) {
        QProcess fsck;
        fsck.start(QStringLiteral("git"), {QStringLiteral("-C"), kRoot, QStringLiteral("fsck"), QStringLiteral("--strict")});
        QVERIFY(fsck.waitForFinished(60000));
        QCOMPARE(fsck.exitCode(), 0);
    }
    for (const std::unique_ptr<TerminalSim> &sim : fleet.sims)
        sim->clear_faults();
    const Run next = night(); // the refused address still fails; every other terminal is backed up
    QCOMPARE(next.exit_code, 1);
    QCOMPARE(static_cast<int>(next.out.filter(QRegularExpression(QStringLiteral("\\) ok$"))).size()), 12);
}

// 端末を追加 with an address that is none, or that the list holds already: the dialog says why in Japanese
// and the file is as it was. A good one is written and shown; 削除 takes a line out, 編集 changes one.
void TestFleetWindow::the_list_is_edited_and_a_bad_line_refused()
{
    WorkDir dir;
    Fleet fleet(1);
    QCOMPARE(night().exit_code, 1);
    const QString list = kRoot + QStringLiteral("/targets.txt");
    // A file written on Windows, with a comment line of its own: both are kept.
    QByteArray windows = "# 本館\r\n" + test_support::read_file(list).replace("\n", "\r\n");
    QVERIFY(test_support::write_file(list, windows));
    FleetWindow window;
    window.show();
    QVERIFY(window.open_fleet(kRoot));

    const auto dialog_fields = [&]() -> std::tuple<QDialog *, QLineEdit *, QLineEdit *, QLabel *> {
        QDialog *dialog = window.findChild<QDialog *>();
        if (!dialog)
            return {};
        QLineEdit *address = nullptr;
        QLineEdit *name = nullptr;
        for (QLineEdit *edit : dialog->findChildren<QLineEdit *>()) {
            if (edit->accessibleName() == QStringLiteral("アドレス"))
                address = edit;
            if (edit->accessibleName() == QStringLiteral("名前"))
                name = edit;
        }
        QLabel *error = nullptr;
        for (QLabel *label : dialog->findChildren<QLabel *>()) {
            if (label->accessibleName() == QStringLiteral("エラー"))
                error = label;
        }
        return {dialog, address, name, error};
    };
    struct Case {
        QString address;
        QString reason;
    };
    const std::vector<Case> refused{
        {QStringLiteral("192.168.1.300"), QStringLiteral("は端末のアドレスではありません")},
        {QStringLiteral("127.0.0.1 # 2"), QStringLiteral("は端末のアドレスではありません")},
        {address_of(*fleet.sims[0]), QStringLiteral("行目")}, // listed already: both lines named
    };
    for (const Case &bad : refused) {
        QTest::mouseClick(button_named(window, QStringLiteral("端末を追加")), Qt::LeftButton);
        auto [dialog, address, name, error] = dialog_fields();
        QVERIFY(dialog && address && name && error);
        address->setText(bad.address);
        name->setText(QStringLiteral("西口"));
        QTest::keyClick(address, Qt::Key_Return);
        QVERIFY2(error->text().contains(bad.reason), qPrintable(error->text()));
        QVERIFY(dialog->isVisible());
        QCOMPARE(test_support::read_file(list), windows);
        dialog->reject();
        QTRY_VERIFY(!window.findChild<QDialog *>());
    }

    QTest::mouseClick(button_named(window, QStringLiteral("端末を追加")), Qt::LeftButton);
    auto [dialog, address, name, error] = dialog_fields();
    QVERIFY(dialog);
    address->setText(QStringLiteral("127.0.0.2:8080"));
    name->setText(QStringLiteral("西口"));
    QTest::keyClick(address, Qt::Key_Return);
    QTRY_VERIFY(!window.findChild<QDialog *>());
    QCOMPARE(test_support::read_file(list), windows + "127.0.0.2:8080  # 西口\r\n");
    QVERIFY(column(window.model(), TerminalsModel::Name).contains(QStringLiteral("西口")));

    // 削除, by the Delete key on the selected row, after a question.
    auto *table = window.findChild<QTableView *>();
    const int row = static_cast<int>(column(window.model(), TerminalsModel::Name).indexOf(QStringLiteral("西口")));
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    table->setFocus();
    QTRY_VERIFY(table->hasFocus());
    table->selectRow(row);
    QTimer::singleShot(100, &window, [] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            box->button(QMessageBox::Yes)->click();
    });
    QTest::keyClick(table, Qt::Key_Delete);
    QTRY_VERIFY(!column(window.model(), TerminalsModel::Name).contains(QStringLiteral("西口")));
    QCOMPARE(test_support::read_file(list), windows);
}

QTEST_MAIN(TestFleetWindow)
#include "tst_fleet_window.moc"
