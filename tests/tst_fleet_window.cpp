// The fleet window on a ROOT that the command line made: its table, worst first, and 今すぐバックアップ, which
// is the night the command line runs, with the same version and status; a ROOT another run holds.
#include "fleet_apply_dialog.h"
#include "fleet_history.h"
#include "fleet_schedule_dialog.h"
#include "fleet_window.h"
#include "fileio/charset.h"
#include "history/backup_history.h"
#include "history/fleet_status.h"
#include "i18n/language.h"
#include "terminal_sim/terminal_sim.h"

#include "cli_run.h"
#include "test_support.h"

#include "add/photo_encoder.h"

#include <QApplication>
#include <QDialog>
#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QDesktopServices>
#include <QUrl>
#include <QComboBox>
#include <QImage>
#include <QLocale>
#include <QDirIterator>
#include <QRadioButton>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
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

QString dumped(const terminal_sim::Json &json)
{
    return QString::fromStdString(json.dump());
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

// Closes the next message box that comes up (Yes to a question), keeping its text; it looks for one for as long as `owner`
// (the test's window) lives, and no longer.
void answer_next_box(QObject *owner, QString *text)
{
    QTimer::singleShot(50, owner, [owner, text] {
        QWidget *box = QApplication::activeModalWidget();
        if (auto *message = qobject_cast<QMessageBox *>(box)) {
            *text = message->text();
            if (QAbstractButton *yes = message->button(QMessageBox::Yes))
                yes->click();
            else
                message->accept();
            return;
        }
        answer_next_box(owner, text);
    });
}

template<typename Widget>
Widget *named(QWidget &parent, const QString &name)
{
    for (Widget *widget : parent.findChildren<Widget *>()) {
        if (widget->accessibleName() == name)
            return widget;
    }
    return nullptr;
}

// 端末を追加's or 編集's dialog, once it is up: its fields and its error, null once it has closed.
struct TerminalFields {
    QPointer<QDialog> dialog;
    QPointer<QLineEdit> address;
    QPointer<QLineEdit> name;
    QPointer<QLabel> error;
};

TerminalFields terminal_dialog(QWidget &window)
{
    TerminalFields fields;
    fields.dialog = window.findChild<QDialog *>();
    if (!fields.dialog)
        return fields;
    fields.address = named<QLineEdit>(*fields.dialog, QStringLiteral("アドレス"));
    fields.name = named<QLineEdit>(*fields.dialog, QStringLiteral("名前"));
    fields.error = named<QLabel>(*fields.dialog, QStringLiteral("エラー"));
    return fields;
}

// A fleet's folder that no night has seen yet, with this list: enough for the window, where no terminal
// needs to answer.
void make_fleet(const QByteArray &list)
{
    history::BackupHistory::open_or_create(kRoot);
    QVERIFY(test_support::write_file(kRoot + QStringLiteral("/targets.txt"), list));
}

// Chooses the rows of these addresses in the window's table, the first also the current one.
void choose(FleetWindow &window, const QStringList &addresses)
{
    auto *table = named<QTableView>(window, QStringLiteral("端末"));
    QVERIFY(table);
    table->clearSelection();
    const QStringList shown = [&] {
        QStringList out;
        for (int row = 0; row < table->model()->rowCount(); ++row)
            out << table->model()->index(row, TerminalsModel::Address).data().toString();
        return out;
    }();
    bool first = true;
    for (const QString &address : addresses) {
        const int row = static_cast<int>(shown.indexOf(address));
        QVERIFY2(row >= 0, qPrintable(address));
        const QModelIndex index = table->model()->index(row, 0);
        table->selectionModel()->setCurrentIndex(index, first ? QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows
                                                              : QItemSelectionModel::Select | QItemSelectionModel::Rows);
        first = false;
    }
}


// 反映…'s dialog, up once 反映 was clicked; the source chosen by `set_up`, then 次へ. The confirmation that
// follows is answered Yes and its text kept.
void apply_through_dialog(FleetWindow &window, const std::function<void(fleet_window::ApplyDialog &)> &set_up,
                          QString *confirmation)
{
    QTest::mouseClick(button_named(window, QStringLiteral("反映…")), Qt::LeftButton);
    fleet_window::ApplyDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = window.findChild<fleet_window::ApplyDialog *>()) != nullptr);
    set_up(*dialog);
    QTimer::singleShot(50, &window, [confirmation] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        // Names come from anyone's list: the box shows them as the characters they are.
        *confirmation = box->textFormat() == Qt::PlainText ? box->text() : QStringLiteral("(rich text)");
        box->button(QMessageBox::Yes)->click();
    });
    QTest::mouseClick(button_named(*dialog, QStringLiteral("次へ")), Qt::LeftButton);
}

// Stands in for the default browser: what the window asked the desktop to open.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    QStringList opened;

public slots:
    void open(const QUrl &url) { opened << url.toString(); }
};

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
    void a_row_is_found_by_its_address_in_the_list_as_it_is_data();
    void a_row_is_found_by_its_address_in_the_list_as_it_is();
    void the_add_dialogs_error_is_shown_whole_and_read_out();
    void a_list_change_holds_root_and_is_a_version_of_its_own();
    void the_chosen_rows_are_removed_at_once();
    void a_resting_terminal_stays_so_when_edited();
    void the_chosen_rows_alone_are_backed_up();
    void history_shows_a_change_and_a_version_goes_back();
    void a_golden_terminal_is_copied_to_many();
    void a_list_is_imported_data();
    void a_list_is_imported();
    void a_list_is_read_by_its_heading_data();
    void a_list_is_read_by_its_heading();
    void the_report_is_written_and_opened();
    void the_nightly_entry_sets_up_the_push_and_the_report();
    void a_remotes_password_is_never_shown();
    void each_terminal_is_counted_against_a_template();
    void a_new_fleet_is_made_only_in_an_empty_folder();
};

// As velmora-fleet does: its reasons and Qt's own buttons in Japanese.
void TestFleetWindow::initTestCase()
{
    add::initialise_image_library(); // as velmora-fleet does, before any thread of the suite's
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
    auto *table = named<QTableView>(window, QStringLiteral("端末"));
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
        sim->set_fault("getUIConfig", *terminal_sim::Fault::parse("delay:5000"));
    FleetWindow window;
    window.show();
    QVERIFY(window.open_fleet(kRoot));
    QSignalSpy finished(&window, &FleetWindow::run_finished);
    QTest::mouseClick(button_named(window, QStringLiteral("今すぐバックアップ")), Qt::LeftButton);
    // Cancelled once each of the ten workers has begun a terminal (they wait for their answers): the
    // other three are left for the next night.
    QTRY_COMPARE_WITH_TIMEOUT(column(window.model(), TerminalsModel::State).count(QStringLiteral("バックアップ中…")), 10, 30000);
    QPushButton *cancel = button_named(window, QStringLiteral("中止"));
    QVERIFY(cancel && cancel->isEnabled());
    QTest::mouseClick(cancel, Qt::LeftButton);
    QVERIFY(finished.wait(60000));
    QVERIFY(!window.running());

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

    struct Case {
        QString address;
        QString reason;
    };
    const std::vector<Case> refused{
        {QStringLiteral("192.168.1.300"), QStringLiteral("は端末のアドレスではありません")},
        {QStringLiteral("127.0.0.1 # 2"), QStringLiteral("は端末のアドレスではありません")},
        {address_of(*fleet.sims[0]), QStringLiteral("はすでに一覧にあります")},
    };
    for (const Case &bad : refused) {
        QTest::mouseClick(button_named(window, QStringLiteral("端末を追加")), Qt::LeftButton);
        auto [dialog, address, name, error] = terminal_dialog(window);
        QVERIFY(dialog && address && name && error);
        address->setText(bad.address);
        name->setText(QStringLiteral("西口"));
        QTest::keyClick(address, Qt::Key_Return);
        QTRY_VERIFY2(error->text().contains(bad.reason), qPrintable(error->text()));
        QVERIFY(dialog->isVisible());
        QCOMPARE(test_support::read_file(list), windows);
        dialog->reject();
        QTRY_VERIFY(!window.findChild<QDialog *>());
    }

    QTest::mouseClick(button_named(window, QStringLiteral("端末を追加")), Qt::LeftButton);
    auto [dialog, address, name, error] = terminal_dialog(window);
    QVERIFY(dialog);
    address->setText(QStringLiteral("127.0.0.2:8080"));
    name->setText(QStringLiteral("西口"));
    QTest::keyClick(address, Qt::Key_Return);
    QTRY_VERIFY(!window.findChild<QDialog *>());
    QCOMPARE(test_support::read_file(list), windows + "127.0.0.2:8080  # 西口\r\n");
    QVERIFY(column(window.model(), TerminalsModel::Name).contains(QStringLiteral("西口")));

    // 削除, by the Delete key on the selected row, after a question.
    auto *table = named<QTableView>(window, QStringLiteral("端末"));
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

// The list as the window read it: 本館通用口, 東口, 西口.
const QByteArray kThreeListed = "127.0.0.11  # 本館通用口\n127.0.0.12  # 東口\n127.0.0.13  # 西口\n";

// 削除 and 編集 of 東口 after another program (Notepad, a second window) changed the list under the open
// window: the line is found by its address in the list as it is then, and a line that is gone or says
// something else is refused, in Japanese, leaving the file as that program left it.
void TestFleetWindow::a_row_is_found_by_its_address_in_the_list_as_it_is_data()
{
    QTest::addColumn<QByteArray>("outside");  // the list as the other program left it
    QTest::addColumn<bool>("edit");           // 編集 (the name becomes 東口 2階), else 削除
    QTest::addColumn<QByteArray>("expected"); // the list afterwards
    QTest::addColumn<QString>("refusal");     // what the window says instead, if it refuses
    const QByteArray noted = "# 2階は工事中\n" + kThreeListed;
    QTest::newRow("note on top, 削除") << noted << false
                                       << QByteArray("# 2階は工事中\n127.0.0.11  # 本館通用口\n127.0.0.13  # 西口\n")
                                       << QString();
    QTest::newRow("note on top, 編集")
        << noted << true
        << QByteArray("# 2階は工事中\n127.0.0.11  # 本館通用口\n127.0.0.12  # 東口 2階\n127.0.0.13  # 西口\n")
        << QString();
    const QByteArray without = "127.0.0.11  # 本館通用口\n127.0.0.13  # 西口\n";
    QTest::newRow("line removed, 編集") << without << true << without << QStringLiteral("東口）はもう一覧にありません");
    const QByteArray renamed = "127.0.0.11  # 本館通用口\n127.0.0.12  # 東口（仮）\n127.0.0.13  # 西口\n";
    QTest::newRow("line renamed, 削除") << renamed << false << renamed
                                        << QStringLiteral(
                                               "ほかのプログラムが変えました（今は「127.0.0.12  # 東口（仮）」）");
}

void TestFleetWindow::a_row_is_found_by_its_address_in_the_list_as_it_is()
{
    QFETCH(QByteArray, outside);
    QFETCH(bool, edit);
    QFETCH(QByteArray, expected);
    QFETCH(QString, refusal);
    WorkDir dir;
    make_fleet(kThreeListed);
    FleetWindow window;
    window.show();
    QVERIFY(window.open_fleet(kRoot));
    QVERIFY(test_support::write_file(kRoot + QStringLiteral("/targets.txt"), outside));
    choose(window, {QStringLiteral("127.0.0.12")});
    QString said;
    if (edit) {
        window.edit_terminal();
        TerminalFields fields;
        QTRY_VERIFY((fields = terminal_dialog(window)).dialog && fields.name && fields.error);
        fields.name->setText(QStringLiteral("東口 2階"));
        QTest::keyClick(fields.name, Qt::Key_Return);
        if (refusal.isEmpty()) {
            QTRY_VERIFY2(!fields.dialog, qPrintable(fields.error ? fields.error->text() : QString()));
        } else {
            QTRY_VERIFY(fields.error && !fields.error->text().isEmpty());
            said = fields.error->text();
        }
    } else {
        QString question;
        answer_next_box(&window, &question);
        window.remove_terminal();
        QVERIFY2(question.startsWith(QStringLiteral("東口（127.0.0.12）")) &&
                     question.contains(QStringLiteral("削除しますか")),
                 qPrintable(question));
        if (!refusal.isEmpty()) {
            answer_next_box(&window, &said);
            QTRY_VERIFY(!said.isEmpty());
        }
    }
    if (refusal.isEmpty())
        QTRY_COMPARE(test_support::read_file(kRoot + QStringLiteral("/targets.txt")), expected);
    else
        QVERIFY2(said.contains(refusal) && said.contains(QStringLiteral("何も変えていません")), qPrintable(said));
    QCOMPARE(test_support::read_file(kRoot + QStringLiteral("/targets.txt")), expected);
    // The table shows the list as it is now.
    QTRY_COMPARE(column(window.model(), TerminalsModel::Address).size(), expected.count("127.0.0."));
}

// 端末を追加 with a terminal the list holds already: the dialog says so by the terminal's address and
// name, grows until the whole message shows, and gives the message to a screen reader.
void TestFleetWindow::the_add_dialogs_error_is_shown_whole_and_read_out()
{
    WorkDir dir;
    make_fleet("# 本館\n127.0.0.11  # 本館 入口\n127.0.0.12:45001  # 本館 搬入口\n");
    FleetWindow window;
    window.show();
    QVERIFY(window.open_fleet(kRoot));
    window.add_terminal();
    TerminalFields fields;
    QTRY_VERIFY((fields = terminal_dialog(window)).dialog && fields.address && fields.error);
    QTRY_VERIFY(fields.dialog->isVisible());
    // Its example shows whole while the field is empty.
    QVERIFY(fields.address->width() >=
            fields.address->fontMetrics().horizontalAdvance(fields.address->placeholderText()));
    fields.address->setText(QStringLiteral("127.0.0.012:45001")); // the same terminal, written otherwise
    fields.name->setText(QStringLiteral("搬入口"));
    QTest::keyClick(fields.address, Qt::Key_Return);
    const QString expected = QStringLiteral("127.0.0.12:45001（本館 搬入口）はすでに一覧にあります");
    QTRY_COMPARE(fields.error->text(), expected);
    QVERIFY(fields.dialog->isVisible());
    QVERIFY(fields.error->isVisible());
    QCOMPARE(fields.error->accessibleDescription(), expected);
    // Every character shows: the label is as wide as the text, and the dialog holds the label.
    QTRY_VERIFY2(fields.error->contentsRect().width() >= fields.error->fontMetrics().horizontalAdvance(expected),
                 qPrintable(QStringLiteral("%1 < %2")
                                .arg(fields.error->contentsRect().width())
                                .arg(fields.error->fontMetrics().horizontalAdvance(expected))));
    QVERIFY(fields.dialog->rect().contains(fields.error->geometry()));
    QVERIFY(fields.error->height() >= fields.error->heightForWidth(fields.error->width()));
    fields.dialog->reject();
}

// A list change waits for ROOT as a night does: while another run holds it the dialog says the fleet is
// busy and nothing is written; once free, the terminal is added as a version of its own, which the next
// night does not take for a change made outside velmora-cli.
void TestFleetWindow::a_list_change_holds_root_and_is_a_version_of_its_own()
{
    TerminalSim entrance;
    TerminalSim dock;
    if (!test_support::start_at_own_address(entrance, 7) || !test_support::start_at_own_address(dock, 8))
        QSKIP(test_support::kNoOwnAddress);
    WorkDir dir;
    QDir().mkpath(kRoot);
    const QString list = kRoot + QStringLiteral("/targets.txt");
    const QByteArray before = (address_of(entrance) + QStringLiteral("  # 本館 入口\n")).toUtf8();
    QVERIFY(test_support::write_file(list, before));
    QCOMPARE(night().exit_code, 0);
    FleetWindow window;
    window.show();
    QVERIFY(window.open_fleet(kRoot));

    QLockFile held(kRoot + QStringLiteral(".lock")); // as the 2:00 night holds it
    QVERIFY(held.tryLock());
    window.add_terminal();
    TerminalFields fields;
    QTRY_VERIFY((fields = terminal_dialog(window)).dialog && fields.address && fields.error);
    fields.address->setText(address_of(dock));
    fields.name->setText(QStringLiteral("本館 搬入口"));
    QTest::keyClick(fields.address, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(fields.error && fields.error->text().contains(QStringLiteral("別の実行")), 30000);
    QVERIFY(fields.dialog->isVisible());
    QCOMPARE(test_support::read_file(list), before);

    held.unlock();
    QTest::keyClick(fields.address, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!window.findChild<QDialog *>(), 30000);
    QCOMPARE(test_support::read_file(list), before + (address_of(dock) + QStringLiteral("  # 本館 搬入口\n")).toUtf8());
    const std::vector<history::Version> versions = history::BackupHistory::open(kRoot).versions();
    QVERIFY(!versions.empty());
    QCOMPARE(versions.front().summary, QStringLiteral("list: added %1 (本館 搬入口)").arg(address_of(dock)));
    QCOMPARE(history::said_summary(versions.front().summary, &i18n::japanese()),
             QStringLiteral("端末を追加: %1（本館 搬入口）").arg(address_of(dock)));

    const Run next = night();
    QCOMPARE(next.exit_code, 0);
    const Run log = cli({QStringLiteral("history"), QStringLiteral("--into"), kRoot});
    QCOMPARE(static_cast<int>(log.out.size()), static_cast<int>(versions.size()) + 1);
    QVERIFY2(!log.out.join(u'\n').contains(QStringLiteral("changed outside velmora-cli")),
             qPrintable(log.out.join(u'\n')));
}

// Many rows chosen and 削除: one question that names how many, and one version for them all.
void TestFleetWindow::the_chosen_rows_are_removed_at_once()
{
    WorkDir dir;
    make_fleet(kThreeListed);
    FleetWindow window;
    window.show();
    QVERIFY(window.open_fleet(kRoot));
    choose(window, {QStringLiteral("127.0.0.11"), QStringLiteral("127.0.0.13")});
    QString question;
    answer_next_box(&window, &question);
    window.remove_terminal();
    QVERIFY2(question.startsWith(QStringLiteral("選んだ 2 台を一覧から削除しますか？")) &&
                 question.contains(QStringLiteral("本館通用口（127.0.0.11）\n西口（127.0.0.13）")),
             qPrintable(question));
    QTRY_COMPARE(column(window.model(), TerminalsModel::Address), QStringList{QStringLiteral("127.0.0.12")});
    QCOMPARE(test_support::read_file(kRoot + QStringLiteral("/targets.txt")), QByteArray("127.0.0.12  # 東口\n"));
    const std::vector<history::Version> versions = history::BackupHistory::open(kRoot).versions();
    QCOMPARE(static_cast<int>(versions.size()), 2); // the list as found, then the removal
    QCOMPARE(versions.front().summary, QStringLiteral("list: removed 2 terminals"));
    QCOMPARE(history::said_summary(versions.front().summary, &i18n::japanese()), QStringLiteral("端末を削除: 2台"));
}

// 編集 of a terminal out of service changes its name, and it stays out of service: the dialog shows the
// name without the mark, and the mark is not the user's to retype.
void TestFleetWindow::a_resting_terminal_stays_so_when_edited()
{
    WorkDir dir;
    make_fleet("127.0.0.11  # 東口 [休止中]\n127.0.0.12  # 西口\n");
    FleetWindow window;
    window.show();
    QVERIFY(window.open_fleet(kRoot));
    choose(window, {QStringLiteral("127.0.0.11")});
    window.edit_terminal();
    TerminalFields fields;
    QTRY_VERIFY((fields = terminal_dialog(window)).dialog && fields.name);
    QCOMPARE(fields.name->text(), QStringLiteral("東口"));
    fields.name->setText(QStringLiteral("東口 2階"));
    QTest::keyClick(fields.name, Qt::Key_Return);
    QTRY_VERIFY(!fields.dialog);
    QCOMPARE(test_support::read_file(kRoot + QStringLiteral("/targets.txt")),
             QByteArray("127.0.0.11  # 東口 2階 [休止中]\n127.0.0.12  # 西口\n"));
}

// 選んだ端末をバックアップ: the chosen terminal is backed up and versioned; the others are neither asked
// nor recorded anew, so a terminal that failed last night still shows that night's failure.
void TestFleetWindow::the_chosen_rows_alone_are_backed_up()
{
    WorkDir dir;
    Fleet fleet(2);
    QCOMPARE(night().exit_code, 1);
    const QByteArray status_before = cli({QStringLiteral("status"), QStringLiteral("--into"), kRoot, QStringLiteral("--json")}).out.join(u'\n').toUtf8();
    const auto updated = [] {
        const history::BackupHistory history = history::BackupHistory::open(kRoot);
        return history::parse_status(*history.read_side_file(history::status_branch(history.branch()),
                                                             QLatin1String(history::kStatusFile), history::kMaxStatusBytes))
            .updated;
    };
    const QDateTime updated_before = updated();
    QVERIFY(updated_before.isValid());
    for (const std::unique_ptr<TerminalSim> &sim : fleet.sims) {
        terminal_sim::Json config = sim->config();
        config["volume"] = 3;
        sim->set_config(config);
        sim->clear_requests();
    }
    FleetWindow window;
    window.show();
    QVERIFY(window.open_fleet(kRoot));
    choose(window, {address_of(*fleet.sims[1])});
    QSignalSpy finished(&window, &FleetWindow::run_finished);
    QTest::mouseClick(button_named(window, QStringLiteral("選んだ端末をバックアップ")), Qt::LeftButton);
    QVERIFY(finished.wait(60000));

    QVERIFY(fleet.sims[0]->requests().empty());
    const Run history = cli({QStringLiteral("history"), QStringLiteral("--into"), kRoot});
    QVERIFY2(history.out.value(0).contains(QStringLiteral("backup: 1 ok, 0 failed; changed %1").arg(address_of(*fleet.sims[1]))),
             qPrintable(history.out.join(u'\n')));
    const Run status = cli({QStringLiteral("status"), QStringLiteral("--into"), kRoot, QStringLiteral("--json")});
    // One line of JSON per terminal.
    const auto record = [](const QByteArray &lines, const QString &address) {
        for (const QByteArray &line : lines.split('\n')) {
            const QJsonObject terminal = QJsonDocument::fromJson(line).object();
            if (terminal.value(QStringLiteral("address")).toString() == address)
                return terminal;
        }
        return QJsonObject();
    };
    const QByteArray after = status.out.join(u'\n').toUtf8();
    QCOMPARE(record(after, fleet.refused), record(status_before, fleet.refused));
    QCOMPARE(record(after, address_of(*fleet.sims[0])), record(status_before, address_of(*fleet.sims[0])));
    QVERIFY(!record(after, fleet.refused).isEmpty());
    const QString changed_before = record(status_before, address_of(*fleet.sims[1])).value(QStringLiteral("last_change_version")).toString();
    const QString changed_now = record(after, address_of(*fleet.sims[1])).value(QStringLiteral("last_change_version")).toString();
    QVERIFY(!changed_before.isEmpty() && !changed_now.isEmpty() && changed_now != changed_before);
    // The status keeps the last night's time: a nightly run that stopped still shows as stopped.
    QCOMPARE(updated(), updated_before);
}

// 履歴 lists the versions that changed the chosen terminal and shows what one changed, sides named; a
// logo as the picture it is. 反映 of the older version puts the terminal back, and the status keeps the
// restore for the next night's version.
void TestFleetWindow::history_shows_a_change_and_a_version_goes_back()
{
    WorkDir dir;
    Fleet fleet(1);
    QCOMPARE(night().exit_code, 1);
    const terminal_sim::Json first = fleet.sims[0]->config();
    terminal_sim::Json changed = first;
    changed["volume"] = 9;
    changed["greeting"] = "いらっしゃいませ";
    fleet.sims[0]->set_config(changed);
    const terminal_sim::Json first_logo = fleet.sims[0]->resource("StartupLogo");
    terminal_sim::Json logo = first_logo;
    QImage small(16, 12, QImage::Format_RGB32);
    small.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    QVERIFY(buffer.open(QIODevice::WriteOnly) && small.save(&buffer, "PNG"));
    logo["data"]["image"] = png.toBase64().toStdString();
    fleet.sims[0]->set_resource("StartupLogo", logo);
    QCOMPARE(night().exit_code, 1);

    FleetWindow window;
    window.show();
    QVERIFY(window.open_fleet(kRoot));
    const QString address = address_of(*fleet.sims[0]);
    choose(window, {address});
    fleet_window::HistoryPanel &history = window.history();
    QTRY_COMPARE(history.versions().rowCount(), 2);
    const std::vector<history::Version> versions = history.versions().versions();
    // The newest is chosen: against the first backup, the values that changed, Japanese as text, and the
    // logo told by what it is and shown as the picture.
    const fleet_window::DifferencesModel &differences = history.differences();
    QTRY_COMPARE(differences.rowCount(), 3);
    QStringList rows;
    for (int row = 0; row < differences.rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < fleet_window::DifferencesModel::ColumnCount; ++column)
            cells << differences.index(row, column).data().toString();
        rows << cells.join(u'|');
    }
    QVERIFY2(rows.contains(QStringLiteral("ui.json|/volume|%1|9").arg(QString::fromStdString(first["volume"].dump()))),
             qPrintable(rows.join(u'\n')));
    QVERIFY2(rows.contains(QStringLiteral("ui.json|/greeting|（なし）|\"いらっしゃいませ\"")), qPrintable(rows.join(u'\n')));
    QVERIFY2(rows.contains(QStringLiteral("StartupLogo.json|/data/image|PNG 800 x 480、%1 バイト|PNG 16 x 12、%2 バイト")
                               .arg(QLocale(QLocale::English).toString(QByteArray::fromBase64(QByteArray::fromStdString(
                                                                           first_logo["data"]["image"].get<std::string>()))
                                                                           .size()))
                               .arg(png.size())),
             qPrintable(rows.join(u'\n')));
    auto *after_logo = named<QLabel>(history, QStringLiteral("後のロゴ"));
    QVERIFY(after_logo && after_logo->isVisible());
    QCOMPARE(after_logo->pixmap().size(), QSize(160, 120));
    QCOMPARE(after_logo->pixmap().toImage().pixelColor(80, 60), QColor(Qt::red));
    QVERIFY(differences.headerData(fleet_window::DifferencesModel::Before, Qt::Horizontal, Qt::DisplayRole)
                .toString()
                .contains(versions[1].short_id));
    QVERIFY(differences.headerData(fleet_window::DifferencesModel::After, Qt::Horizontal, Qt::DisplayRole)
                .toString()
                .contains(versions[0].short_id));

    // The fleet's latest version: the same changes, each named by its terminal.
    QTest::mouseClick(button_named(history, QStringLiteral("最新の版の変更")), Qt::LeftButton);
    QCOMPARE(differences.rowCount(), 3);
    QCOMPARE(differences.index(0, fleet_window::DifferencesModel::File).data().toString().section(QStringLiteral("  "), 0, 0),
             address);

    // The first version goes back to the terminal.
    auto *version_table = named<QTableView>(history, QStringLiteral("版"));
    QVERIFY(version_table);
    version_table->selectRow(1);
    QTRY_COMPARE(history.chosen_version()->id, versions[1].id);
    QSignalSpy finished(&window, &FleetWindow::run_finished);
    QString confirmation;
    apply_through_dialog(window, [](fleet_window::ApplyDialog &dialog) {
        QVERIFY(named<QRadioButton>(dialog, QStringLiteral("履歴で選んだ版"))->isChecked());
    }, &confirmation);
    QVERIFY(finished.wait(60000));
    QVERIFY2(confirmation.contains(versions[1].short_id) && confirmation.contains(QStringLiteral("%1（%2）").arg(kHostile, address)),
             qPrintable(confirmation));
    QCOMPARE(dumped(fleet.sims[0]->config()), dumped(first));
    QCOMPARE(dumped(fleet.sims[0]->resource("StartupLogo")), dumped(first_logo));
    const Run status = cli({QStringLiteral("status"), QStringLiteral("--into"), kRoot});
    QVERIFY2(status.out.join(u'\n').contains(QStringLiteral("restored from %1").arg(versions[1].short_id)),
             qPrintable(status.out.join(u'\n')));
}

// A golden terminal's last backup to two others: each then holds the golden settings. A template folder
// with a damaged file is refused in the dialog, and nothing is sent.
void TestFleetWindow::a_golden_terminal_is_copied_to_many()
{
    WorkDir dir;
    Fleet fleet(3);
    terminal_sim::Json golden = fleet.sims[0]->config();
    golden["volume"] = 2;
    golden["greeting"] = "ようこそ";
    fleet.sims[0]->set_config(golden);
    terminal_sim::Json mask = fleet.sims[0]->resource("MaskAlarm");
    mask["data"]["enable"] = false;
    fleet.sims[0]->set_resource("MaskAlarm", mask);
    QCOMPARE(night().exit_code, 1);
    for (const std::unique_ptr<TerminalSim> &sim : fleet.sims)
        sim->clear_requests();

    FleetWindow window;
    window.show();
    QVERIFY(window.open_fleet(kRoot));
    const QStringList targets{address_of(*fleet.sims[1]), address_of(*fleet.sims[2])};

    // A template whose ui.json is not JSON: the dialog says so and stays; no terminal is asked anything.
    QDir().mkpath(QStringLiteral("template"));
    test_support::write_file(QStringLiteral("template/ui.json"), "{ not json");
    choose(window, targets);
    QTest::mouseClick(button_named(window, QStringLiteral("反映…")), Qt::LeftButton);
    fleet_window::ApplyDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = window.findChild<fleet_window::ApplyDialog *>()) != nullptr);
    named<QLineEdit>(*dialog, QStringLiteral("フォルダー"))->setText(QStringLiteral("template"));
    named<QRadioButton>(*dialog, QStringLiteral("バックアップフォルダー"))->setChecked(true);
    QTest::mouseClick(button_named(*dialog, QStringLiteral("次へ")), Qt::LeftButton);
    QVERIFY(dialog->isVisible());
    QVERIFY2(named<QLabel>(*dialog, QStringLiteral("エラー"))->text().contains(QStringLiteral("ui.json")),
             qPrintable(named<QLabel>(*dialog, QStringLiteral("エラー"))->text()));
    dialog->reject();
    QTRY_VERIFY(!window.findChild<fleet_window::ApplyDialog *>());
    for (const std::unique_ptr<TerminalSim> &sim : fleet.sims)
        QVERIFY(sim->requests().empty());

    QSignalSpy finished(&window, &FleetWindow::run_finished);
    QString confirmation;
    apply_through_dialog(window, [&](fleet_window::ApplyDialog &chosen) {
        auto *terminal = named<QComboBox>(chosen, QStringLiteral("端末"));
        QVERIFY(terminal);
        terminal->setCurrentIndex(terminal->findData(address_of(*fleet.sims[0])));
        named<QRadioButton>(chosen, QStringLiteral("別の端末の最新のバックアップ"))->setChecked(true);
    }, &confirmation);
    QVERIFY(finished.wait(60000));
    QVERIFY2(confirmation.contains(QStringLiteral("2 台")) && confirmation.contains(targets[0]) && confirmation.contains(targets[1]),
             qPrintable(confirmation));
    for (int i : {1, 2}) {
        QCOMPARE(dumped(fleet.sims[static_cast<std::size_t>(i)]->config()), dumped(golden));
        QCOMPARE(dumped(fleet.sims[static_cast<std::size_t>(i)]->resource("MaskAlarm")), dumped(fleet.sims[0]->resource("MaskAlarm")));
    }
    QCOMPARE(column(window.model(), TerminalsModel::State).count(QStringLiteral("反映しました")), 2);
}

// 一覧を読み込む: a spreadsheet's CSV (UTF-8 with its mark, a heading, quoted names) or Notepad's
// Shift_JIS text. New terminals are added with their names, one listed already is left as it is, and a
// line that names no terminal is said and not added.
void TestFleetWindow::a_list_is_imported_data()
{
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QString>("text");
    QTest::newRow("CSV in UTF-8 with its mark")
        << QByteArray("UTF-8-BOM")
        << QStringLiteral("アドレス,名前\r\n127.0.0.2:8080,\"西口, 2階\"\r\n%1,入口 1\r\n127.0.0.3,食堂\r\n192.168.1.300,壊れた行\r\n");
    QTest::newRow("text in Shift_JIS")
        << QByteArray("Shift_JIS")
        << QStringLiteral("# 本館\r\n127.0.0.2:8080  # 西口, 2階\r\n%1\r\n127.0.0.3 食堂\r\n192.168.1.300 壊れた行\r\n");
}

void TestFleetWindow::a_list_is_imported()
{
    QFETCH(QByteArray, encoding);
    QFETCH(QString, text);
    WorkDir dir;
    Fleet fleet(1);
    QCOMPARE(night().exit_code, 1);
    const QString list = kRoot + QStringLiteral("/targets.txt");
    const QByteArray before = test_support::read_file(list);
    text = text.arg(address_of(*fleet.sims[0]));
    const QByteArray bytes = encoding == "UTF-8-BOM" ? QByteArray("\xEF\xBB\xBF") + text.toUtf8()
                                                     : *fileio::encode_charset(text, encoding);
    QVERIFY(test_support::write_file(QStringLiteral("list.csv"), bytes));
    FleetWindow window;
    window.show();
    QVERIFY(window.open_fleet(kRoot));
    QString box;
    answer_next_box(&window, &box);
    window.import_from(QStringLiteral("list.csv"));
    QVERIFY2(box.contains(QStringLiteral("2 台を一覧に加えます")) && box.contains(QStringLiteral("既にある 1 台")) &&
                 box.contains(QStringLiteral("行目")) && box.contains(QStringLiteral("192.168.1.300")),
             qPrintable(box));
    QTRY_COMPARE(test_support::read_file(list), before + "127.0.0.2:8080  # 西口, 2階\n127.0.0.3  # 食堂\n");
    // The table follows once the change is a version too.
    QTRY_VERIFY2(column(window.model(), TerminalsModel::Name).contains(QStringLiteral("西口, 2階")) &&
                     column(window.model(), TerminalsModel::Name).contains(QStringLiteral("食堂")),
                 qPrintable(column(window.model(), TerminalsModel::Name).join(u'|')));
}

// A list that names its columns is read by its heading, in any order: Excel's 「Unicode テキスト」
// (UTF-16, tabs) with the port in a column of its own, and English headings. A name-first CSV without a
// heading is refused once, with the hint that its columns look swapped, and nothing is added.
void TestFleetWindow::a_list_is_read_by_its_heading_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("added"); // to the list
    QTest::addColumn<QString>("said");     // in the box that comes first
    // Excel's 「Unicode テキスト」: UTF-16 after its mark, tab-separated.
    const auto unicode_text = [](const QString &text) {
        QByteArray bytes("\xFF\xFE");
        bytes.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
        return bytes;
    };
    QTest::newRow("UTF-16, port beside the address")
        << unicode_text(QStringLiteral("IPアドレス\tポート\t設置場所\r\n127.0.0.21\t41001\t本館 搬入口\r\n"))
        << QByteArray("127.0.0.21:41001  # 本館 搬入口\n") << QStringLiteral("1 台を一覧に加えます");
    QTest::newRow("UTF-16, port first, one empty")
        << unicode_text(QStringLiteral("ポート\t設置場所\tIPアドレス\r\n41001\t本館 搬入口\t127.0.0.21\r\n"
                                       "\t西口\t127.0.0.22\r\n\t\t\r\n"))
        << QByteArray("127.0.0.21:41001  # 本館 搬入口\n127.0.0.22  # 西口\n")
        << QStringLiteral("2 台を一覧に加えます");
    QTest::newRow("English, name first") << QByteArray(
                                                "Location,Port,IP Address\r\n\"本館, 搬入口\",41001,127.0.0.21\r\n")
                                         << QByteArray("127.0.0.21:41001  # 本館, 搬入口\n")
                                         << QStringLiteral("1 台を一覧に加えます");
    QTest::newRow("name first, no heading") << QByteArray("本館 搬入口,127.0.0.21\r\n西口,127.0.0.22\r\n")
                                            << QByteArray() << QStringLiteral("列が入れ替わっているようです");
}

void TestFleetWindow::a_list_is_read_by_its_heading()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, added);
    QFETCH(QString, said);
    WorkDir dir;
    make_fleet(kThreeListed);
    QVERIFY(test_support::write_file(QStringLiteral("list.txt"), bytes));
    FleetWindow window;
    window.show();
    QVERIFY(window.open_fleet(kRoot));
    QString box;
    answer_next_box(&window, &box);
    window.import_from(QStringLiteral("list.txt"));
    QVERIFY2(box.contains(said), qPrintable(box));
    if (!added.isEmpty())
        QTRY_COMPARE(column(window.model(), TerminalsModel::Address).size(), 3 + added.count('\n'));
    QCOMPARE(test_support::read_file(kRoot + QStringLiteral("/targets.txt")), kThreeListed + added);
}

// レポートを開く writes the report beside ROOT and hands its first page to the default browser.
void TestFleetWindow::the_report_is_written_and_opened()
{
    WorkDir dir;
    Fleet fleet(1);
    QCOMPARE(night().exit_code, 1);
    FleetWindow window;
    window.show();
    QVERIFY(window.open_fleet(kRoot));
    UrlCatcher browser;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &browser, "open");
    QSignalSpy written(&window, &FleetWindow::report_finished);
    QTest::mouseClick(button_named(window, QStringLiteral("レポートを開く")), Qt::LeftButton);
    QVERIFY(written.wait(60000));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(written.first().at(1).toString(), QString());
    const QString index = QDir(kRoot + QStringLiteral("-report")).absoluteFilePath(QStringLiteral("index.html"));
    QCOMPARE(browser.opened, QStringList{QUrl::fromLocalFile(index).toString()});
    const QByteArray page = test_support::read_file(index);
    QVERIFY(page.contains(address_of(*fleet.sims[0]).toUtf8()));
    QVERIFY(!page.contains("<b>太字</b>")); // the name made of markup is escaped on the page
}

namespace {

// A nightly entry: its time, its remote and its report folder, no hooks.
fleet::Schedule entry(QTime time, const QString &push, const QString &report)
{
    fleet::Schedule schedule;
    schedule.time = time;
    schedule.push = push;
    schedule.report = report;
    return schedule;
}

// The user's scheduler entries in a folder of the test's own (XDG_CONFIG_HOME), as long as it lives.
struct OwnConfig {
    QTemporaryDir dir;
    QByteArray before = qgetenv("XDG_CONFIG_HOME");
    OwnConfig() { qputenv("XDG_CONFIG_HOME", dir.path().toUtf8()); }
    ~OwnConfig() { before.isNull() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", before); }
    // Registers the entry as register_schedule() writes it for a systemd user session.
    void register_units(const QString &root, const fleet::Schedule &schedule) const
    {
        const QString folder = dir.path() + QStringLiteral("/systemd/user/");
        QDir().mkpath(folder);
        const QString name = fleet::schedule_name(root);
        const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/velmora-cli");
        QVERIFY(test_support::write_file(folder + name + QStringLiteral(".service"),
                                         fleet::systemd_service(program, root, schedule, QStringLiteral("test")).toUtf8()));
        QVERIFY(test_support::write_file(folder + name + QStringLiteral(".timer"),
                                         fleet::systemd_timer(schedule, QStringLiteral("test")).toUtf8()));
    }
};

} // namespace

// 今すぐバックアップ is the night that the nightly entry runs: with its push, its report and its hooks. The
// window says when that entry runs next.
void TestFleetWindow::the_nightly_entry_sets_up_the_push_and_the_report()
{
#ifdef Q_OS_WIN
    QSKIP("the entry is a Task Scheduler task here: the Windows run registers one with schtasks");
#endif
    if (QStandardPaths::findExecutable(QStringLiteral("git")).isEmpty())
        QSKIP("git is not installed here");
    WorkDir dir;
    Fleet fleet(1);
    QCOMPARE(night().exit_code, 1);
    QProcess init;
    init.start(QStringLiteral("git"), {QStringLiteral("init"), QStringLiteral("--bare"), QStringLiteral("-q"), QStringLiteral("central.git")});
    QVERIFY(init.waitForFinished(30000) && init.exitCode() == 0);
    OwnConfig config;
    fleet::Schedule schedule = entry(QTime(3, 15), QDir(QStringLiteral("central.git")).absolutePath(),
                                     QDir(QStringLiteral("site report")).absolutePath());
    // The refused terminal fails every night: the entry's hook runs.
    schedule.on_failure = QStringLiteral("touch '%1'").arg(QDir(QStringLiteral("hooked")).absolutePath());
    config.register_units(kRoot, schedule);

    FleetWindow window;
    window.show();
    QVERIFY(window.open_fleet(kRoot));
    QLabel *state = nullptr;
    for (QLabel *label : window.findChildren<QLabel *>()) {
        if (label->text().startsWith(QStringLiteral("毎晩 ")))
            state = label;
    }
    QVERIFY2(state && state->text().startsWith(QStringLiteral("毎晩 03:15 にバックアップ")), state ? qPrintable(state->text()) : "none");
    QSignalSpy finished(&window, &FleetWindow::run_finished);
    QString box;
    answer_next_box(&window, &box);
    QTest::mouseClick(button_named(window, QStringLiteral("今すぐバックアップ")), Qt::LeftButton);
    QVERIFY(finished.wait(60000));
    QVERIFY2(box.isEmpty(), qPrintable(box)); // the push and the report went well
    const auto head = [](const QStringList &arguments) {
        QProcess git;
        git.start(QStringLiteral("git"), arguments);
        git.waitForFinished(30000);
        return git.readAllStandardOutput().trimmed();
    };
    const QByteArray mine = head({QStringLiteral("-C"), kRoot, QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
    QVERIFY(!mine.isEmpty());
    QCOMPARE(head({QStringLiteral("--git-dir"), QStringLiteral("central.git"), QStringLiteral("rev-parse"), QStringLiteral("main")}), mine);
    QVERIFY(QFileInfo::exists(QStringLiteral("site report/index.html")));
    QVERIFY(QFileInfo::exists(QStringLiteral("hooked")));
}

// The entry's remote holds a password: the dialog shows it as "***", and so does the crontab line it
// offers without a systemd user session; only the line copied whole holds it.
void TestFleetWindow::a_remotes_password_is_never_shown()
{
#ifdef Q_OS_WIN
    QSKIP("the entry is a Task Scheduler task here: the Windows run registers one with schtasks");
#endif
    WorkDir dir;
    Fleet fleet(1);
    QCOMPARE(night().exit_code, 1);
    OwnConfig config;
    const QString secret = QStringLiteral("s3cr%t");
    const QString remote = QStringLiteral("https://tech:%1@127.0.0.9/central.git").arg(secret);
    config.register_units(kRoot, entry(QTime(1, 30), remote, QString()));
    FleetWindow window;
    window.show();
    QVERIFY(window.open_fleet(kRoot));
    QTest::mouseClick(button_named(window, QStringLiteral("毎晩のバックアップ…")), Qt::LeftButton);
    fleet_window::ScheduleDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = window.findChild<fleet_window::ScheduleDialog *>()) != nullptr);
    QLineEdit *push = named<QLineEdit>(*dialog, QStringLiteral("中央のリポジトリ"));
    QVERIFY(push);
    QCOMPARE(push->text(), QStringLiteral("https://***@127.0.0.9/central.git"));
    QVERIFY(named<QLabel>(*dialog, QStringLiteral("状態"))->text().contains(QStringLiteral("毎晩 01:30 に実行します")));
    for (QLabel *label : dialog->findChildren<QLabel *>())
        QVERIFY(!label->text().contains(secret));
    if (fleet::systemd_user_session())
        QSKIP("a systemd user session runs here: registering would enable a real timer");
    QTest::mouseClick(button_named(*dialog, QStringLiteral("登録")), Qt::LeftButton);
    auto *line = named<QPlainTextEdit>(*dialog, QStringLiteral("crontab の行"));
    QVERIFY(line && line->isVisible());
    QVERIFY2(line->toPlainText().contains(QStringLiteral("https://***@127.0.0.9/central.git")), qPrintable(line->toPlainText()));
    QVERIFY(!line->toPlainText().contains(secret));
    QVERIFY(named<QLabel>(*dialog, QStringLiteral("エラー"))->text().contains(QStringLiteral("crontab -e")));
    QTest::mouseClick(button_named(*dialog, QStringLiteral("行をコピー")), Qt::LeftButton);
    QVERIFY2(QGuiApplication::clipboard()->text().contains(QString(remote).replace(u'%', QStringLiteral("\\%"))),
             qPrintable(QGuiApplication::clipboard()->text()));
}

// テンプレートと比較 with a golden terminal's backup: a column counts each terminal's differences, and the
// chosen row shows them, the template named as one side.
void TestFleetWindow::each_terminal_is_counted_against_a_template()
{
    WorkDir dir;
    Fleet fleet(3);
    for (int i : {1, 2}) {
        terminal_sim::Json config = fleet.sims[static_cast<std::size_t>(i)]->config();
        config["volume"] = 10 + i;
        if (i == 2)
            config["greeting"] = "こんにちは";
        fleet.sims[static_cast<std::size_t>(i)]->set_config(config);
    }
    QCOMPARE(night().exit_code, 1);
    FleetWindow window;
    window.show();
    QVERIFY(window.open_fleet(kRoot));
    auto *table = named<QTableView>(window, QStringLiteral("端末"));
    QVERIFY(table->isColumnHidden(TerminalsModel::Template));
    QSignalSpy counted(&window, &FleetWindow::template_counted);
    QTest::mouseClick(button_named(window, QStringLiteral("テンプレートと比較…")), Qt::LeftButton);
    fleet_window::ApplyDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = window.findChild<fleet_window::ApplyDialog *>()) != nullptr);
    QVERIFY(!named<QRadioButton>(*dialog, QStringLiteral("履歴で選んだ版"))->isVisible());
    auto *terminal = named<QComboBox>(*dialog, QStringLiteral("端末"));
    terminal->setCurrentIndex(terminal->findData(address_of(*fleet.sims[0])));
    named<QRadioButton>(*dialog, QStringLiteral("別の端末の最新のバックアップ"))->setChecked(true);
    QTest::mouseClick(button_named(*dialog, QStringLiteral("比較")), Qt::LeftButton);
    QVERIFY(counted.wait(30000));
    QVERIFY(!table->isColumnHidden(TerminalsModel::Template));
    const QStringList addresses = column(window.model(), TerminalsModel::Address);
    const QStringList counts = column(window.model(), TerminalsModel::Template);
    const auto count_of = [&](const QString &address) { return counts.value(addresses.indexOf(address)); };
    QCOMPARE(count_of(address_of(*fleet.sims[0])), QStringLiteral("0"));
    QCOMPARE(count_of(address_of(*fleet.sims[1])), QStringLiteral("1"));
    QCOMPARE(count_of(address_of(*fleet.sims[2])), QStringLiteral("2"));
    QCOMPARE(count_of(fleet.refused), QStringLiteral("バックアップなし"));

    choose(window, {address_of(*fleet.sims[2])});
    const fleet_window::DifferencesModel &differences = window.history().differences();
    QTRY_COMPARE(differences.rowCount(), 2);
    QVERIFY(differences.headerData(fleet_window::DifferencesModel::Before, Qt::Horizontal, Qt::DisplayRole)
                .toString()
                .startsWith(QStringLiteral("前: テンプレート（")));
    const QStringList after{differences.index(0, fleet_window::DifferencesModel::After).data().toString(),
                            differences.index(1, fleet_window::DifferencesModel::After).data().toString()};
    QVERIFY2(after.contains(QStringLiteral("12")) && after.contains(QStringLiteral("\"こんにちは\"")), qPrintable(after.join(u'|')));
}

// A folder that holds something and no fleet is left as it was; an empty one becomes a fleet, which the
// command line's night then takes as its own.
void TestFleetWindow::a_new_fleet_is_made_only_in_an_empty_folder()
{
    WorkDir dir;
    QDir().mkpath(QStringLiteral("papers"));
    QVERIFY(test_support::write_file(QStringLiteral("papers/memo.txt"), "not a fleet"));
    FleetWindow window;
    window.show();
    QString box;
    answer_next_box(&window, &box);
    QVERIFY(!window.open_or_make_fleet(QStringLiteral("papers")));
    QVERIFY2(box.contains(QStringLiteral("フリートのフォルダーではありません")), qPrintable(box));
    QCOMPARE(QDir(QStringLiteral("papers")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("memo.txt")});

    QDir().mkpath(kRoot);
    answer_next_box(&window, &box);
    QVERIFY(window.open_or_make_fleet(kRoot));
    QVERIFY2(box.contains(QStringLiteral("新しいフリートにしますか")), qPrintable(box));
    QCOMPARE(window.model().rowCount(), 0);
    TerminalSim sim;
    sim.start();
    QVERIFY(test_support::write_file(kRoot + QStringLiteral("/targets.txt"), (address_of(sim) + QStringLiteral("  # 受付\n")).toUtf8()));
    const Run first = night();
    QCOMPARE(first.exit_code, 0);
    QVERIFY2(first.out.join(u'\n').contains(address_of(sim) + QStringLiteral(" (受付) ok")), qPrintable(first.out.join(u'\n')));
}

QTEST_MAIN(TestFleetWindow)
#include "tst_fleet_window.moc"
