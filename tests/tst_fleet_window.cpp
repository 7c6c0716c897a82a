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
#include "own_scheduler.h"
#include "test_support.h"

#include "image/photo_encoder.h"

#include <QAbstractItemModelTester>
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
#include <QSettings>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QTextDocument>
#include <QTimeEdit>
#include <QTimer>

#ifdef Q_OS_LINUX
#include <sys/stat.h>
#include <unistd.h>
#endif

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

// Stand-ins as a site's terminals answer: on port 80 of addresses of their own, listed by bare address.
struct SiteFleet {
    std::vector<std::unique_ptr<TerminalSim>> sims;
    bool started = true;

    explicit SiteFleet(int count)
    {
        QByteArray list;
        for (int i = 0; i < count && started; ++i) {
            sims.push_back(std::make_unique<TerminalSim>());
            started = test_support::start_at_own_address(*sims.back(), i + 1);
            list += (address_of(*sims.back()) + QStringLiteral("  # 入口 %1\n").arg(i + 1)).toUtf8();
        }
        QDir().mkpath(kRoot);
        test_support::write_file(kRoot + QStringLiteral("/targets.txt"), list);
    }
};

Run night()
{
    return cli({QStringLiteral("backup"), QStringLiteral("--into"), kRoot, QStringLiteral("--timeout"), QStringLiteral("30")});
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

// Hands the next message box that comes up to `take`, however long it takes to come; it looks for one for
// as long as `owner` (the test's window) lives, and no longer.
void on_next_box(QObject *owner, const std::function<void(QMessageBox &)> &take)
{
    QTimer::singleShot(20, owner, [owner, take] {
        if (auto *message = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            return take(*message);
        on_next_box(owner, take);
    });
}

// Closes the next message box that comes up (Yes to a question), keeping its text.
void answer_next_box(QObject *owner, QString *text)
{
    on_next_box(owner, [text](QMessageBox &message) {
        *text = message.text();
        if (QAbstractButton *yes = message.button(QMessageBox::Yes))
            yes->click();
        else
            message.accept();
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
    QTRY_VERIFY_WITH_TIMEOUT((dialog = window.findChild<fleet_window::ApplyDialog *>()) != nullptr, 30000);
    set_up(*dialog);
    on_next_box(&window, [confirmation](QMessageBox &box) {
        // Names come from anyone's list: the box shows them as the characters they are.
        *confirmation = box.textFormat() == Qt::PlainText ? box.text() : QStringLiteral("(rich text)");
        box.button(QMessageBox::Yes)->click();
    });
    QTest::mouseClick(button_named(*dialog, QStringLiteral("次へ")), Qt::LeftButton);
}

// A tooltip as a user reads it: Qt draws one that looks like markup as rich text.
QString seen_as_tooltip(const QModelIndex &index)
{
    const QString tip = index.data(Qt::ToolTipRole).toString();
    if (!Qt::mightBeRichText(tip))
        return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

// The status bar's line that ends with `end`; empty when none does.
QString status_line_ending(QMainWindow &window, const QString &end)
{
    for (const QLabel *label : window.statusBar()->findChildren<QLabel *>()) {
        if (label->text().endsWith(end))
            return label->text();
    }
    return {};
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
    void each_row_shows_its_result_when_its_terminal_ends();
    void a_close_answered_after_the_run_closes_at_once();
    void a_night_from_the_command_line_is_shown();
    void a_list_kept_outside_root();
    void many_terminals_get_each_their_own_version();
    void the_failing_terminals_again_and_the_table_as_csv();
    void every_problem_of_the_night_is_shown();
    void a_nightly_run_that_stopped_is_said();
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
    void registering_says_so_and_reads_the_entry_back();
    void the_masked_password_survives_an_edit_data();
    void the_masked_password_survives_an_edit();
    void a_root_the_entry_cannot_carry_is_refused();
    void a_remotes_password_is_never_shown();
    void each_terminal_is_counted_against_a_template();
    void a_new_fleet_is_made_only_in_an_empty_folder();
    void a_logo_of_another_size_shows_both_pictures();
    void the_table_says_since_when_a_terminal_fails();
    void a_chosen_difference_shows_its_values_whole();
    void the_table_is_narrowed_by_state_and_text_data();
    void the_table_is_narrowed_by_state_and_text();
    void texts_from_outside_are_shown_as_written_data();
    void texts_from_outside_are_shown_as_written();
    void the_latest_changes_of_terminals_on_port_80();
    void a_folder_that_is_no_fleet_is_refused_data();
    void a_folder_that_is_no_fleet_is_refused();
};

// As velmora-fleet does: its reasons and Qt's own buttons in Japanese.
void TestFleetWindow::initTestCase()
{
    image::initialise_image_library(); // as velmora-fleet does, before any thread of the suite's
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
    QTRY_VERIFY_WITH_TIMEOUT(!box.isEmpty(), 30000);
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
        sim->set_fault("getUIConfig", *terminal_sim::Fault::parse("hold"));
    FleetWindow window;
    window.show();
    QVERIFY(window.open_fleet(kRoot));
    QSignalSpy finished(&window, &FleetWindow::run_finished);
    QTest::mouseClick(button_named(window, QStringLiteral("今すぐバックアップ")), Qt::LeftButton);
    // Cancelled once each of the ten workers has begun a terminal (the stand-ins hold their answers until
    // then): the other three are left for the next night.
    QTRY_COMPARE_WITH_TIMEOUT(column(window.model(), TerminalsModel::State).count(QStringLiteral("バックアップ中…")), 10, 30000);
    const auto held = [&] {
        int n = 0;
        for (const std::unique_ptr<TerminalSim> &sim : fleet.sims)
            n += sim->held();
        return n;
    };
    QTRY_COMPARE_WITH_TIMEOUT(held(), 10, 30000);
    QPushButton *cancel = button_named(window, QStringLiteral("中止"));
    QVERIFY(cancel && cancel->isEnabled());
    QTest::mouseClick(cancel, Qt::LeftButton);
    for (const std::unique_ptr<TerminalSim> &sim : fleet.sims)
        sim->release_held();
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

// A slow terminal first in the list holds back no row after it: each shows its result, and the bar counts
// it, as soon as its terminal is done.
void TestFleetWindow::each_row_shows_its_result_when_its_terminal_ends()
{
    WorkDir dir;
    SiteFleet fleet(3);
    if (!fleet.started)
        QSKIP(test_support::kNoOwnAddress);
    QCOMPARE(night().exit_code, 0);
    fleet.sims[0]->set_fault("getUIConfig", *terminal_sim::Fault::parse("hold"));
    FleetWindow window;
    window.show();
    QVERIFY(window.open_fleet(kRoot));
    QSignalSpy finished(&window, &FleetWindow::run_finished);
    QTest::mouseClick(button_named(window, QStringLiteral("今すぐバックアップ")), Qt::LeftButton);
    const auto state_of = [&](int sim) {
        const QStringList addresses = column(window.model(), TerminalsModel::Address);
        return column(window.model(), TerminalsModel::State).value(addresses.indexOf(address_of(*fleet.sims[sim])));
    };
    QTRY_COMPARE_WITH_TIMEOUT(state_of(1), QStringLiteral("成功"), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(state_of(2), QStringLiteral("成功"), 30000);
    QCOMPARE(fleet.sims[0]->held(), 1);
    QCOMPARE(state_of(0), QStringLiteral("バックアップ中…"));
    auto *bar = window.findChild<QProgressBar *>();
    QVERIFY(bar && bar->isVisible());
    QCOMPARE(bar->value(), 2);
    // What is left, what is in flight, and about how long it will take.
    const QString said = named<QLabel>(window, QStringLiteral("状況"))->text();
    QVERIFY2(said.startsWith(QStringLiteral("バックアップ中… 残り 1 台（実行中 1 台）、あと")), qPrintable(said));
    fleet.sims[0]->release_held();
    QVERIFY(finished.wait(60000));
    QCOMPARE(column(window.model(), TerminalsModel::State), (QStringList{QStringLiteral("正常"), QStringLiteral("正常"),
                                                                         QStringLiteral("正常")}));
}

// Alt+F4 during a run asks first; answered after the run has ended, the window closes then and there, rather
// than at the end of some later run, whose failures it would hide.
void TestFleetWindow::a_close_answered_after_the_run_closes_at_once()
{
    WorkDir dir;
    SiteFleet fleet(1);
    if (!fleet.started)
        QSKIP(test_support::kNoOwnAddress);
    QCOMPARE(night().exit_code, 0);
    fleet.sims[0]->set_fault("getUIConfig", *terminal_sim::Fault::parse("hold"));
    FleetWindow window;
    window.show();
    QVERIFY(window.open_fleet(kRoot));
    QSignalSpy finished(&window, &FleetWindow::run_finished);
    QTest::mouseClick(button_named(window, QStringLiteral("今すぐバックアップ")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(fleet.sims[0]->held(), 1, 30000);
    QString question;
    on_next_box(&window, [&](QMessageBox &box) {
        question = box.text();
        fleet.sims[0]->release_held();
        // Answered whether or not the run has ended by then: the test never hangs on the box.
        (void)QTest::qWaitFor([&] { return finished.count() == 1; }, 60000);
        box.button(QMessageBox::Yes)->click();
    });
    window.close();
    QCOMPARE(question, QStringLiteral("バックアップ中です。中止して閉じますか？"));
    QCOMPARE(finished.count(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 30000);
}

// The window left open on a site PC: the 2:00 night of the command line, and a list edited in Notepad, show
// in it without a click.
void TestFleetWindow::a_night_from_the_command_line_is_shown()
{
    WorkDir dir;
    SiteFleet fleet(2);
    if (!fleet.started)
        QSKIP(test_support::kNoOwnAddress);
    QCOMPARE(night().exit_code, 0);
    FleetWindow window;
    window.show();
    QVERIFY(window.open_fleet(kRoot));
    QCOMPARE(column(window.model(), TerminalsModel::State), (QStringList{QStringLiteral("正常"), QStringLiteral("正常")}));
    fleet.sims[1]->set_fault("getUIConfig", *terminal_sim::Fault::parse("500"));
    QCOMPARE(night().exit_code, 1);
    QTRY_COMPARE_WITH_TIMEOUT(column(window.model(), TerminalsModel::State).value(0), QStringLiteral("失敗中（1回連続）"), 30000);
    QCOMPARE(column(window.model(), TerminalsModel::Address).value(0), address_of(*fleet.sims[1]));

    const QString list = kRoot + QStringLiteral("/targets.txt");
    QVERIFY(test_support::write_file(list, test_support::read_file(list) + "127.0.0.23  # 新しい入口\n"));
    QTRY_COMPARE_WITH_TIMEOUT(window.model().rowCount(), 3, 30000);
}

// The nightly recipe keeps the list beside ROOT (backup --targets fleet.txt --into nightly): the window shows
// the terminals the nights recorded, never says a night finished when none ran, and takes the list in.
void TestFleetWindow::a_list_kept_outside_root()
{
    WorkDir dir;
    TerminalSim first;
    TerminalSim second;
    if (!test_support::start_at_own_address(first, 1) || !test_support::start_at_own_address(second, 2))
        QSKIP(test_support::kNoOwnAddress);
    QVERIFY(test_support::write_file(QStringLiteral("fleet.txt"),
                                     (address_of(first) + QStringLiteral("  # 正面\n") + address_of(second) + u'\n').toUtf8()));
    QCOMPARE(cli({QStringLiteral("backup"), QStringLiteral("--targets"), QStringLiteral("fleet.txt"), QStringLiteral("--into"),
                  kRoot})
                 .exit_code,
             0);
    QVERIFY(!QFileInfo::exists(kRoot + QStringLiteral("/targets.txt")));
    // The second fails, so the table shows it first; the list keeps the night's own order.
    second.set_fault("getUIConfig", *terminal_sim::Fault::parse("500"));
    QCOMPARE(cli({QStringLiteral("backup"), QStringLiteral("--targets"), QStringLiteral("fleet.txt"), QStringLiteral("--into"),
                  kRoot})
                 .exit_code,
             1);
    second.clear_faults();
    second.clear_requests();
    first.clear_requests();
    const QStringList listed{address_of(first) + QStringLiteral("  # 正面"), address_of(second)};
    for (const bool take_in : {false, true}) {
        FleetWindow window;
        window.show();
        QString offer;
        on_next_box(&window, [&](QMessageBox &box) {
            offer = box.text();
            box.button(take_in ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        QVERIFY(window.open_fleet(kRoot));
        QVERIFY2(offer.contains(QStringLiteral("2 台を端末リストとして")), qPrintable(offer));
        QCOMPARE(column(window.model(), TerminalsModel::Name).join(u'|'), QStringLiteral("|正面"));
        if (take_in) {
            QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(test_support::read_file(kRoot + QStringLiteral("/targets.txt")))
                                          .split(QRegularExpression(QStringLiteral("\r?\n")), Qt::SkipEmptyParts),
                                      listed, 30000);
            // Taken in as any list change is: a version of its own, and nothing left for a night to call outside.
            const Run history = cli({QStringLiteral("history"), QStringLiteral("--into"), kRoot});
            QVERIFY2(history.out.value(0).contains(QStringLiteral("list: added 2 terminals")), qPrintable(history.out.join(u'\n')));
            break;
        }
        QString said;
        answer_next_box(&window, &said);
        QSignalSpy finished(&window, &FleetWindow::run_finished);
        QTest::mouseClick(button_named(window, QStringLiteral("今すぐバックアップ")), Qt::LeftButton);
        QVERIFY(finished.wait(60000));
        QTRY_VERIFY_WITH_TIMEOUT(!said.isEmpty(), 30000);
        QVERIFY2(said.startsWith(QStringLiteral("バックアップできませんでした。どの端末にも接続していません。")), qPrintable(said));
        QVERIFY(first.requests().empty() && second.requests().empty()); // the command line's nights only
    }
}

// 反映… to several terminals from a version chosen in 履歴: each gets its own backup at that version, as the
// command line's restore does, rather than one terminal's settings for all.
void TestFleetWindow::many_terminals_get_each_their_own_version()
{
    WorkDir dir;
    SiteFleet fleet(2);
    if (!fleet.started)
        QSKIP(test_support::kNoOwnAddress);
    for (std::size_t i = 0; i < 2; ++i) {
        terminal_sim::Json config = fleet.sims[i]->config();
        config["volume"] = static_cast<int>(i) + 1;
        fleet.sims[i]->set_config(config);
    }
    QCOMPARE(night().exit_code, 0);
    const std::vector<terminal_sim::Json> first{fleet.sims[0]->config(), fleet.sims[1]->config()};
    for (std::size_t i = 0; i < 2; ++i) {
        terminal_sim::Json config = fleet.sims[i]->config();
        config["volume"] = 9;
        fleet.sims[i]->set_config(config);
    }
    QCOMPARE(night().exit_code, 0);

    FleetWindow window;
    window.show();
    QVERIFY(window.open_fleet(kRoot));
    choose(window, {address_of(*fleet.sims[0]), address_of(*fleet.sims[1])});
    fleet_window::HistoryPanel &history = window.history();
    QTRY_COMPARE_WITH_TIMEOUT(history.versions().rowCount(), 2, 30000);
    const std::vector<history::Version> versions = history.versions().versions();
    named<QTableView>(history, QStringLiteral("版"))->selectRow(1);
    QTRY_COMPARE_WITH_TIMEOUT(history.chosen_version()->id, versions[1].id, 30000);
    QSignalSpy finished(&window, &FleetWindow::run_finished);
    QString confirmation;
    apply_through_dialog(window, [](fleet_window::ApplyDialog &dialog) {
        QVERIFY(named<QRadioButton>(dialog, QStringLiteral("各端末のこの版の時点のバックアップ"))->isChecked());
    }, &confirmation);
    QVERIFY(finished.wait(60000));
    QVERIFY2(confirmation.contains(QStringLiteral("各端末の版 %1").arg(versions[1].short_id)) &&
                 confirmation.contains(QStringLiteral("次の 2 台")),
             qPrintable(confirmation));
    QCOMPARE(dumped(fleet.sims[0]->config()), dumped(first[0]));
    QCOMPARE(dumped(fleet.sims[1]->config()), dumped(first[1]));
}

// A night whose terminal went well but whose push and change hook failed: 今すぐバックアップ says both, as
// the command line's exit status does, rather than only 成功.
void TestFleetWindow::every_problem_of_the_night_is_shown()
{
#ifdef Q_OS_WIN
    QSKIP("the hook here is a POSIX shell command");
#endif
    WorkDir dir;
    test_support::OwnScheduler scheduler(test_support::OwnScheduler::Crontab::Missing);
    SiteFleet fleet(1);
    if (!fleet.started)
        QSKIP(test_support::kNoOwnAddress);
    QCOMPARE(night().exit_code, 0);
    fleet::Schedule setup;
    setup.push = QDir::current().absoluteFilePath(QStringLiteral("missing.git"));
    setup.on_change = QStringLiteral("exit 3");
    QVERIFY(!fleet::keep_night_setup(kRoot, setup));
    terminal_sim::Json config = fleet.sims[0]->config(); // so that the night makes a version, and the hook runs
    config["volume"] = 3;
    fleet.sims[0]->set_config(config);
    FleetWindow window;
    window.show();
    QVERIFY(window.open_fleet(kRoot));
    QSignalSpy finished(&window, &FleetWindow::run_finished);
    QString box;
    answer_next_box(&window, &box);
    QTest::mouseClick(button_named(window, QStringLiteral("今すぐバックアップ")), Qt::LeftButton);
    QVERIFY(finished.wait(60000));
    QTRY_VERIFY_WITH_TIMEOUT(!box.isEmpty(), 30000);
    QVERIFY2(box.contains(QStringLiteral("missing.git")) && box.contains(QStringLiteral("--on-change のフックが失敗しました")),
             qPrintable(box));
}

// No night for three days (a task deleted, a PC switched off at 2:00): the window says so above the table,
// and judges each terminal as that last night left it rather than calling every one 古い.
void TestFleetWindow::a_nightly_run_that_stopped_is_said()
{
    WorkDir dir;
    SiteFleet fleet(2);
    if (!fleet.started)
        QSKIP(test_support::kNoOwnAddress);
    QCOMPARE(night().exit_code, 0);
    const QDateTime last_night = QDateTime::currentDateTime().addDays(-3);
    {
        const history::BackupHistory history = history::BackupHistory::open(kRoot);
        const QString branch = history::status_branch(history.branch());
        const std::optional<QByteArray> text =
            history.read_side_file(branch, QLatin1String(history::kStatusFile), history::kMaxStatusBytes);
        QVERIFY(text);
        history::FleetStatus status = history::parse_status(*text);
        status.updated = last_night;
        for (history::TerminalStatus &terminal : status.terminals)
            terminal.last_attempt = terminal.last_success = terminal.last_change = last_night;
        history.write_side_file(branch, QLatin1String(history::kStatusFile), history::status_json(status),
                                QStringLiteral("status as of three nights ago"));
    }
    FleetWindow window;
    window.show();
    QVERIFY(window.open_fleet(kRoot));
    const QLabel *banner = named<QLabel>(window, QStringLiteral("毎晩のバックアップの知らせ"));
    QVERIFY(banner && banner->isVisible());
    QVERIFY2(banner->text().startsWith(QStringLiteral("毎晩のバックアップが %1 から動いていません。")
                                           .arg(last_night.toString(QStringLiteral("yyyy/MM/dd HH:mm")))),
             qPrintable(banner->text()));
    QCOMPARE(column(window.model(), TerminalsModel::State), (QStringList{QStringLiteral("正常"), QStringLiteral("正常")}));

    // A night again: the banner goes.
    QCOMPARE(night().exit_code, 0);
    QTRY_VERIFY_WITH_TIMEOUT(!banner->isVisible(), 30000);
}

// 失敗した端末をもう一度 asks the failing terminals alone; 表を書き出す writes the table as shown, for Excel.
void TestFleetWindow::the_failing_terminals_again_and_the_table_as_csv()
{
    WorkDir dir;
    SiteFleet fleet(2);
    if (!fleet.started)
        QSKIP(test_support::kNoOwnAddress);
    test_support::write_file(kRoot + QStringLiteral("/targets.txt"),
                             (address_of(*fleet.sims[0]) + QStringLiteral("  # 本館, \"正面\"\n") + address_of(*fleet.sims[1]) +
                              QStringLiteral("  # 東口\n"))
                                 .toUtf8());
    fleet.sims[1]->set_fault("getUIConfig", *terminal_sim::Fault::parse("500"));
    QCOMPARE(night().exit_code, 1);
    fleet.sims[1]->clear_faults();
    for (const std::unique_ptr<TerminalSim> &sim : fleet.sims)
        sim->clear_requests();
    FleetWindow window;
    window.show();
    QVERIFY(window.open_fleet(kRoot));

    QVERIFY(!window.export_table_to(QStringLiteral("table.csv")));
    const QByteArray csv = test_support::read_file(QStringLiteral("table.csv"));
    QVERIFY(csv.startsWith("\xEF\xBB\xBF"));
    const QStringList lines = QString::fromUtf8(csv.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[0].startsWith(QStringLiteral("状態,名前,アドレス,")), qPrintable(lines[0]));
    QVERIFY2(lines[1].startsWith(QStringLiteral("未バックアップ,東口,%1,").arg(address_of(*fleet.sims[1]))), qPrintable(lines[1]));
    QVERIFY2(lines[2].startsWith(QStringLiteral("正常,\"本館, \"\"正面\"\"\",%1,").arg(address_of(*fleet.sims[0]))),
             qPrintable(lines[2]));

    QSignalSpy finished(&window, &FleetWindow::run_finished);
    QString box;
    answer_next_box(&window, &box);
    QTest::mouseClick(button_named(window, QStringLiteral("失敗した端末をもう一度")), Qt::LeftButton);
    QVERIFY(finished.wait(60000));
    QCOMPARE(fleet.sims[0]->requests().size(), std::size_t(0));
    QCOMPARE(fleet.sims[1]->requests().size(), std::size_t(7));
    QCOMPARE(column(window.model(), TerminalsModel::State), (QStringList{QStringLiteral("正常"), QStringLiteral("正常")}));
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
        QTRY_VERIFY_WITH_TIMEOUT(!window.findChild<QDialog *>(), 30000);
    }

    QTest::mouseClick(button_named(window, QStringLiteral("端末を追加")), Qt::LeftButton);
    auto [dialog, address, name, error] = terminal_dialog(window);
    QVERIFY(dialog);
    address->setText(QStringLiteral("127.0.0.2:8080"));
    name->setText(QStringLiteral("西口"));
    QTest::keyClick(address, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!window.findChild<QDialog *>(), 30000);
    QCOMPARE(test_support::read_file(list), windows + "127.0.0.2:8080  # 西口\r\n");
    QVERIFY(column(window.model(), TerminalsModel::Name).contains(QStringLiteral("西口")));

    // 削除, by the Delete key on the selected row, after a question.
    auto *table = named<QTableView>(window, QStringLiteral("端末"));
    const int row = static_cast<int>(column(window.model(), TerminalsModel::Name).indexOf(QStringLiteral("西口")));
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    table->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(table->hasFocus(), 30000);
    table->selectRow(row);
    on_next_box(&window, [](QMessageBox &box) { box.button(QMessageBox::Yes)->click(); });
    QTest::keyClick(table, Qt::Key_Delete);
    QTRY_VERIFY_WITH_TIMEOUT(!column(window.model(), TerminalsModel::Name).contains(QStringLiteral("西口")), 30000);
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
        QTRY_VERIFY_WITH_TIMEOUT((fields = terminal_dialog(window)).dialog && fields.name && fields.error, 30000);
        fields.name->setText(QStringLiteral("東口 2階"));
        QTest::keyClick(fields.name, Qt::Key_Return);
        if (refusal.isEmpty()) {
            QTRY_VERIFY2(!fields.dialog, qPrintable(fields.error ? fields.error->text() : QString()));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(fields.error && !fields.error->text().isEmpty(), 30000);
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
            QTRY_VERIFY_WITH_TIMEOUT(!said.isEmpty(), 30000);
        }
    }
    if (refusal.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(test_support::read_file(kRoot + QStringLiteral("/targets.txt")), expected, 30000);
    else
        QVERIFY2(said.contains(refusal) && said.contains(QStringLiteral("何も変えていません")), qPrintable(said));
    QCOMPARE(test_support::read_file(kRoot + QStringLiteral("/targets.txt")), expected);
    // The table shows the list as it is now.
    QTRY_COMPARE_WITH_TIMEOUT(column(window.model(), TerminalsModel::Address).size(), expected.count("127.0.0."), 30000);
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
    QTRY_VERIFY_WITH_TIMEOUT((fields = terminal_dialog(window)).dialog && fields.address && fields.error, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(fields.dialog->isVisible(), 30000);
    // Its example shows whole while the field is empty.
    QVERIFY(fields.address->width() >=
            fields.address->fontMetrics().horizontalAdvance(fields.address->placeholderText()));
    fields.address->setText(QStringLiteral("127.0.0.012:45001")); // the same terminal, written otherwise
    fields.name->setText(QStringLiteral("搬入口"));
    QTest::keyClick(fields.address, Qt::Key_Return);
    const QString expected = QStringLiteral("127.0.0.12:45001（本館 搬入口）はすでに一覧にあります");
    QTRY_COMPARE_WITH_TIMEOUT(fields.error->text(), expected, 30000);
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
    QTRY_VERIFY_WITH_TIMEOUT((fields = terminal_dialog(window)).dialog && fields.address && fields.error, 30000);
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
    QTRY_COMPARE_WITH_TIMEOUT(column(window.model(), TerminalsModel::Address), QStringList{QStringLiteral("127.0.0.12")}, 30000);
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
    QTRY_VERIFY_WITH_TIMEOUT((fields = terminal_dialog(window)).dialog && fields.name, 30000);
    QCOMPARE(fields.name->text(), QStringLiteral("東口"));
    fields.name->setText(QStringLiteral("東口 2階"));
    QTest::keyClick(fields.name, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!fields.dialog, 30000);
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
    QTRY_COMPARE_WITH_TIMEOUT(history.versions().rowCount(), 2, 30000);
    const std::vector<history::Version> versions = history.versions().versions();
    // The newest is chosen: against the first backup, the values that changed, Japanese as text, and the
    // logo told by what it is and shown as the picture.
    const fleet_window::DifferencesModel &differences = history.differences();
    QTRY_COMPARE_WITH_TIMEOUT(differences.rowCount(), 3, 30000);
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
    QTRY_COMPARE_WITH_TIMEOUT(history.chosen_version()->id, versions[1].id, 30000);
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
    QTRY_VERIFY_WITH_TIMEOUT((dialog = window.findChild<fleet_window::ApplyDialog *>()) != nullptr, 30000);
    named<QLineEdit>(*dialog, QStringLiteral("フォルダー"))->setText(QStringLiteral("template"));
    named<QRadioButton>(*dialog, QStringLiteral("バックアップフォルダー"))->setChecked(true);
    QTest::mouseClick(button_named(*dialog, QStringLiteral("次へ")), Qt::LeftButton);
    QVERIFY(dialog->isVisible());
    QVERIFY2(named<QLabel>(*dialog, QStringLiteral("エラー"))->text().contains(QStringLiteral("ui.json")),
             qPrintable(named<QLabel>(*dialog, QStringLiteral("エラー"))->text()));
    dialog->reject();
    QTRY_VERIFY_WITH_TIMEOUT(!window.findChild<fleet_window::ApplyDialog *>(), 30000);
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
    // The copy is in the history, as a restore is: the next night's version says whose backup it was.
    const Run next = night();
    const Run history = cli({QStringLiteral("history"), QStringLiteral("--into"), kRoot});
    QVERIFY2(history.out.value(0).contains(QStringLiteral("; restored ")) &&
                 history.out.value(0).contains(address_of(*fleet.sims[1]) + QStringLiteral(" from ")) &&
                 history.out.value(0).contains(address_of(*fleet.sims[2]) + QStringLiteral(" from ")),
             qPrintable(history.out.join(u'\n')));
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
    QTRY_COMPARE_WITH_TIMEOUT(test_support::read_file(list), before + "127.0.0.2:8080  # 西口, 2階\n127.0.0.3  # 食堂\n", 30000);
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
        QTRY_COMPARE_WITH_TIMEOUT(column(window.model(), TerminalsModel::Address).size(), 3 + added.count('\n'), 30000);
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

    // With no browser to open it (the test's platform has none), the window says where the report is.
    QString box;
    on_next_box(&window, [&box](QMessageBox &message) {
        box = message.text();
        message.button(QMessageBox::No)->click();
    });
    QTest::mouseClick(button_named(window, QStringLiteral("レポートを開く")), Qt::LeftButton);
    QVERIFY(written.wait(60000));
    QTRY_VERIFY2(box.contains(QDir::toNativeSeparators(index)), qPrintable(box));
    QVERIFY2(box.contains(QStringLiteral("開くブラウザーが見つかりません")), qPrintable(box));
}

namespace {

// A nightly set-up: its time, its remote and its report folder, no hooks.
fleet::Schedule entry(QTime time, const QString &push, const QString &report)
{
    fleet::Schedule schedule;
    schedule.time = time;
    schedule.push = push;
    schedule.report = report;
    return schedule;
}

// The window's word on the nightly entry, in its status bar.
QString schedule_state(FleetWindow &window)
{
    for (QLabel *label : window.statusBar()->findChildren<QLabel *>()) {
        if (label->text().contains(QStringLiteral("毎晩")))
            return label->text();
    }
    return QString();
}

} // namespace

// 毎晩のバックアップ… with a push and a report, then 今すぐバックアップ and レポートを開く: the very night the entry
// runs, also where no scheduler here shows the entry back (the line for one is offered).
void TestFleetWindow::the_nightly_entry_sets_up_the_push_and_the_report()
{
#ifdef Q_OS_WIN
    QSKIP("the entry is a Task Scheduler task here: the Windows run registers one with schtasks");
#endif
    const QString git = QStandardPaths::findExecutable(QStringLiteral("git"));
    if (git.isEmpty())
        QSKIP("git is not installed here");
    WorkDir dir;
    Fleet fleet(1);
    QCOMPARE(night().exit_code, 1);
    QProcess init;
    init.start(git,
               {QStringLiteral("init"), QStringLiteral("--bare"), QStringLiteral("-q"), QStringLiteral("central.git")});
    QVERIFY(init.waitForFinished(30000) && init.exitCode() == 0);
    test_support::OwnScheduler scheduler(test_support::OwnScheduler::Crontab::Missing);

    FleetWindow window;
    window.show();
    QVERIFY(window.open_fleet(kRoot));
    QTest::mouseClick(button_named(window, QStringLiteral("毎晩のバックアップ…")), Qt::LeftButton);
    fleet_window::ScheduleDialog *dialog = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((dialog = window.findChild<fleet_window::ScheduleDialog *>()) != nullptr, 30000);
    named<QLineEdit>(*dialog, QStringLiteral("中央のリポジトリ"))
        ->setText(QDir(QStringLiteral("central.git")).absolutePath());
    named<QLineEdit>(*dialog, QStringLiteral("レポートのフォルダー"))
        ->setText(QDir(QStringLiteral("site report")).absolutePath());
    QTest::mouseClick(button_named(*dialog, QStringLiteral("登録")), Qt::LeftButton);
    auto *line = named<QPlainTextEdit>(*dialog, QStringLiteral("crontab の行"));
    QVERIFY2(line->isVisible() && line->toPlainText().contains(QStringLiteral("--nightly")),
             qPrintable(line->toPlainText()));
    QTest::mouseClick(button_named(*dialog, QStringLiteral("閉じる")), Qt::LeftButton);

    QSignalSpy finished(&window, &FleetWindow::run_finished);
    QString box;
    answer_next_box(&window, &box);
    QTest::mouseClick(button_named(window, QStringLiteral("今すぐバックアップ")), Qt::LeftButton);
    QVERIFY(finished.wait(60000));
    QVERIFY2(box.isEmpty(), qPrintable(box)); // the push and the report went well
    const auto head = [&git](const QStringList &arguments) {
        QProcess process;
        process.start(git, arguments);
        process.waitForFinished(30000);
        return process.readAllStandardOutput().trimmed();
    };
    const QByteArray mine = head({QStringLiteral("-C"), kRoot, QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
    QVERIFY(!mine.isEmpty());
    QCOMPARE(head({QStringLiteral("--git-dir"), QStringLiteral("central.git"), QStringLiteral("rev-parse"), QStringLiteral("main")}), mine);
    const QString index = QDir(QStringLiteral("site report")).absoluteFilePath(QStringLiteral("index.html"));
    QVERIFY(QFileInfo::exists(index));

    UrlCatcher browser;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &browser, "open");
    QSignalSpy written(&window, &FleetWindow::report_finished);
    QTest::mouseClick(button_named(window, QStringLiteral("レポートを開く")), Qt::LeftButton);
    QVERIFY(written.wait(60000));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(browser.opened, QStringList{QUrl::fromLocalFile(index).toString()});
}

// 登録 says that it registered, and the dialog and the window read the entry back; a scheduler that cannot
// be read is said to be so, and is never taken for one that holds no entry.
void TestFleetWindow::registering_says_so_and_reads_the_entry_back()
{
#ifdef Q_OS_WIN
    QSKIP("the entry is a Task Scheduler task here: the Windows run registers one with schtasks");
#endif
    WorkDir dir;
    Fleet fleet(1);
    QCOMPARE(night().exit_code, 1);
    test_support::OwnScheduler scheduler;
    if (fleet::systemd_user_session())
        QSKIP("a systemd user session runs here: registering would enable a real timer");
    FleetWindow window;
    window.show();
    QVERIFY(window.open_fleet(kRoot));
    QCOMPARE(schedule_state(window), QStringLiteral("毎晩のバックアップは未登録"));
    const auto open_dialog = [&window] {
        QTest::mouseClick(button_named(window, QStringLiteral("毎晩のバックアップ…")), Qt::LeftButton);
        return window.findChild<fleet_window::ScheduleDialog *>();
    };
    fleet_window::ScheduleDialog *dialog = open_dialog();
    QVERIFY(dialog);
    QVERIFY(!button_named(*dialog, QStringLiteral("登録を解除"))->isEnabled());
    named<QTimeEdit>(*dialog, QStringLiteral("時刻"))->setTime(QTime(4, 40));
    QTest::mouseClick(button_named(*dialog, QStringLiteral("登録")), Qt::LeftButton);
    const QString said = named<QLabel>(*dialog, QStringLiteral("状態"))->text();
    QVERIFY2(said.startsWith(QStringLiteral("登録しました。")) &&
                 said.contains(QStringLiteral("毎晩 04:40 に実行します")),
             qPrintable(said));
    QVERIFY(named<QLabel>(*dialog, QStringLiteral("エラー"))->text().isEmpty());
    QVERIFY(button_named(*dialog, QStringLiteral("登録を解除"))->isEnabled());
    QTest::mouseClick(button_named(*dialog, QStringLiteral("閉じる")), Qt::LeftButton);
    QVERIFY2(schedule_state(window).startsWith(QStringLiteral("毎晩 04:40 にバックアップ（次回 ")),
             qPrintable(schedule_state(window)));

    scheduler.fail_reading("crontab: cannot open /var/spool/cron/crontabs/velmora: Permission denied");
    QTRY_VERIFY(!window.findChild<fleet_window::ScheduleDialog *>()); // the closed one is gone
    dialog = open_dialog();
    QVERIFY(dialog);
    const QString unknown = named<QLabel>(*dialog, QStringLiteral("状態"))->text();
    QVERIFY2(unknown.contains(QStringLiteral("読み返せません")) &&
                 unknown.contains(QStringLiteral("Permission denied")) &&
                 unknown.contains(QStringLiteral("毎晩 04:40 に実行します")),
             qPrintable(unknown));
    QVERIFY(button_named(*dialog, QStringLiteral("登録を解除"))->isEnabled());
    QTest::mouseClick(button_named(*dialog, QStringLiteral("閉じる")), Qt::LeftButton);
    QCOMPARE(schedule_state(window), QStringLiteral("毎晩 04:40 にバックアップ（登録を確かめられません）"));
}

void TestFleetWindow::the_masked_password_survives_an_edit_data()
{
    QTest::addColumn<QString>("kept");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored"); // empty: refused, the set-up as it was
    const QString login = QStringLiteral("https://tech:S3cr@t/x@127.0.0.9/central.git");
    QTest::newRow("the repository renamed") << login << QStringLiteral("https://***@127.0.0.9/central2.git")
                                            << QStringLiteral("https://tech:S3cr@t/x@127.0.0.9/central2.git");
    // A kept password goes to no other server than its own: another one asks for its login.
    QTest::newRow("another server") << login << QStringLiteral("https://***@127.0.0.10:8080/central.git") << QString();
    QTest::newRow("another scheme") << login << QStringLiteral("http://***@127.0.0.9/central.git") << QString();
    QTest::newRow("its server named in a path") << login << QStringLiteral("https://***@127.0.0.9.example/x@127.0.0.9/c.git")
                                                << QString();
    QTest::newRow("a new password") << login << QStringLiteral("https://tech:N3w@127.0.0.9/central2.git")
                                    << QStringLiteral("https://tech:N3w@127.0.0.9/central2.git");
    QTest::newRow("the login taken out") << login << QStringLiteral("https://127.0.0.9/central.git")
                                         << QStringLiteral("https://127.0.0.9/central.git");
    QTest::newRow("the mark with no login kept") << QStringLiteral("https://127.0.0.9/central.git")
                                                 << QStringLiteral("https://***@127.0.0.9/central.git") << QString();
}

// The field shows the kept remote as "***"; an edit of the rest of the URL keeps the password, and a
// password typed in its place is the one kept.
void TestFleetWindow::the_masked_password_survives_an_edit()
{
#ifdef Q_OS_WIN
    QSKIP("the entry is a Task Scheduler task here: the Windows run registers one with schtasks");
#endif
    QFETCH(QString, kept);
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    WorkDir dir;
    test_support::OwnScheduler scheduler;
    if (fleet::systemd_user_session())
        QSKIP("a systemd user session runs here: registering would enable a real timer");
    QDir().mkpath(kRoot);
    QVERIFY(!fleet::keep_night_setup(kRoot, entry(QTime(1, 30), kept, QString())));
    fleet_window::ScheduleDialog dialog(nullptr, kRoot, QStringLiteral(VELMORA_CLI), history::FleetStatus{});
    auto *push = named<QLineEdit>(dialog, QStringLiteral("中央のリポジトリ"));
    QVERIFY(!push->text().contains(QStringLiteral("S3cr")));
    push->setText(typed);
    QTest::mouseClick(button_named(dialog, QStringLiteral("登録")), Qt::LeftButton);
    const QString error = named<QLabel>(dialog, QStringLiteral("エラー"))->text();
    QCOMPARE(fleet::night_setup(kRoot)->push, stored.isEmpty() ? kept : stored);
    QVERIFY2(error.isEmpty() != stored.isEmpty() && (!stored.isEmpty() || error.contains(QStringLiteral("***"))),
             qPrintable(error));
    QVERIFY(!push->text().contains(QStringLiteral("S3cr")));
}

// A ROOT whose path the entry cannot carry (here a line break that would add a line to the unit or the
// crontab) is refused in the dialog, in Japanese, and nothing is kept or registered.
void TestFleetWindow::a_root_the_entry_cannot_carry_is_refused()
{
    WorkDir dir;
    test_support::OwnScheduler scheduler;
    if (fleet::systemd_user_session())
        QSKIP("a systemd user session runs here: registering would enable a real timer");
    const QString root = QDir::current().absoluteFilePath(QStringLiteral("本館\nExecStartPre=/bin/touch hacked"));
    fleet_window::ScheduleDialog dialog(nullptr, root, QStringLiteral(VELMORA_CLI), history::FleetStatus{});
    named<QLineEdit>(dialog, QStringLiteral("レポートのフォルダー"))
        ->setText(QDir::current().absoluteFilePath(QStringLiteral("report")));
    QTest::mouseClick(button_named(dialog, QStringLiteral("登録")), Qt::LeftButton);
    const QString error = named<QLabel>(dialog, QStringLiteral("エラー"))->text();
    QVERIFY2(error.contains(QStringLiteral("改行")), qPrintable(error));
    QVERIFY(!fleet::night_setup(root));
    QVERIFY(scheduler.table().isEmpty());
    QVERIFY(!named<QLabel>(dialog, QStringLiteral("状態"))->text().startsWith(QStringLiteral("登録しました")));
}

// The kept remote holds a password: the dialog shows it as "***", and the crontab line it offers where no
// scheduler is found names the set-up instead of the remote, so the line copied holds no password either.
void TestFleetWindow::a_remotes_password_is_never_shown()
{
#ifdef Q_OS_WIN
    QSKIP("the entry is a Task Scheduler task here: the Windows run registers one with schtasks");
#endif
    WorkDir dir;
    Fleet fleet(1);
    QCOMPARE(night().exit_code, 1);
    test_support::OwnScheduler scheduler(test_support::OwnScheduler::Crontab::Missing);
    const QString secret = QStringLiteral("s3cr%t");
    const QString remote = QStringLiteral("https://tech:%1@127.0.0.9/central.git").arg(secret);
    QVERIFY(!fleet::keep_night_setup(kRoot, entry(QTime(1, 30), remote, QString())));
    FleetWindow window;
    window.show();
    QVERIFY(window.open_fleet(kRoot));
    QTest::mouseClick(button_named(window, QStringLiteral("毎晩のバックアップ…")), Qt::LeftButton);
    fleet_window::ScheduleDialog *dialog = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((dialog = window.findChild<fleet_window::ScheduleDialog *>()) != nullptr, 30000);
    QLineEdit *push = named<QLineEdit>(*dialog, QStringLiteral("中央のリポジトリ"));
    QVERIFY(push);
    QCOMPARE(push->text(), QStringLiteral("https://***@127.0.0.9/central.git"));
    QCOMPARE(named<QTimeEdit>(*dialog, QStringLiteral("時刻"))->time(), QTime(1, 30));
    QTest::mouseClick(button_named(*dialog, QStringLiteral("登録")), Qt::LeftButton);
    auto *line = named<QPlainTextEdit>(*dialog, QStringLiteral("crontab の行"));
    QVERIFY(line && line->isVisible());
    QVERIFY2(line->toPlainText().contains(QStringLiteral("--nightly")), qPrintable(line->toPlainText()));
    QVERIFY(!line->toPlainText().contains(QStringLiteral("central.git")));
    QVERIFY(named<QLabel>(*dialog, QStringLiteral("エラー"))->text().contains(QStringLiteral("crontab -e")));
    for (QLabel *label : dialog->findChildren<QLabel *>())
        QVERIFY(!label->text().contains(secret));
    QTest::mouseClick(button_named(*dialog, QStringLiteral("行をコピー")), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), line->toPlainText());
    QCOMPARE(fleet::night_setup(kRoot)->push, remote);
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
    QTRY_VERIFY_WITH_TIMEOUT((dialog = window.findChild<fleet_window::ApplyDialog *>()) != nullptr, 30000);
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
    QTRY_COMPARE_WITH_TIMEOUT(differences.rowCount(), 2, 30000);
    QVERIFY(differences.headerData(fleet_window::DifferencesModel::Before, Qt::Horizontal, Qt::DisplayRole)
                .toString()
                .startsWith(QStringLiteral("前: テンプレート（")));
    const QStringList after{differences.index(0, fleet_window::DifferencesModel::After).data().toString(),
                            differences.index(1, fleet_window::DifferencesModel::After).data().toString()};
    QVERIFY2(after.contains(QStringLiteral("12")) && after.contains(QStringLiteral("\"こんにちは\"")), qPrintable(after.join(u'|')));

    // Chosen again before the count in flight has ended: the latest template wins, its counts under its name.
    const auto choose_template = [&](const TerminalSim &sim) {
        QTest::mouseClick(button_named(window, QStringLiteral("テンプレートと比較…")), Qt::LeftButton);
        fleet_window::ApplyDialog *open = nullptr;
        for (fleet_window::ApplyDialog *candidate : window.findChildren<fleet_window::ApplyDialog *>()) {
            if (candidate->isVisible())
                open = candidate;
        }
        QVERIFY(open);
        auto *terminal = named<QComboBox>(*open, QStringLiteral("端末"));
        terminal->setCurrentIndex(terminal->findData(address_of(sim)));
        named<QRadioButton>(*open, QStringLiteral("別の端末の最新のバックアップ"))->setChecked(true);
        QTest::mouseClick(button_named(*open, QStringLiteral("比較")), Qt::LeftButton);
    };
    counted.clear();
    choose_template(*fleet.sims[2]);
    choose_template(*fleet.sims[1]); // no event has been handled since the first: its count is still in flight
    QVERIFY(counted.wait(30000));
    const QStringList recounted = column(window.model(), TerminalsModel::Template);
    const auto recount_of = [&](const TerminalSim &sim) { return recounted.value(addresses.indexOf(address_of(sim))); };
    QCOMPARE(recount_of(*fleet.sims[0]), QStringLiteral("1"));
    QCOMPARE(recount_of(*fleet.sims[1]), QStringLiteral("0"));
    QCOMPARE(recount_of(*fleet.sims[2]), QStringLiteral("2"));
    QCOMPARE(counted.count(), 1);
}

// A folder that holds something and no fleet is left as it was; an empty one becomes a fleet, which the
// command line's night then takes as its own.
void TestFleetWindow::a_new_fleet_is_made_only_in_an_empty_folder()
{
    WorkDir dir;
    // A folder holding nothing but the list, as the guide has it: the list is kept and the fleet made.
    QDir().mkpath(QStringLiteral("listed"));
    QVERIFY(test_support::write_file(QStringLiteral("listed/targets.txt"), "127.0.0.31  # 倉庫\n"));
    {
        FleetWindow listed;
        QString asked;
        answer_next_box(&listed, &asked);
        QVERIFY(listed.open_or_make_fleet(QStringLiteral("listed")));
        QVERIFY2(asked.contains(QStringLiteral("端末リストのまま、新しいフリートにしますか")), qPrintable(asked));
        QCOMPARE(column(listed.model(), TerminalsModel::Name), QStringList{QStringLiteral("倉庫")});
        QCOMPARE(test_support::read_file(QStringLiteral("listed/targets.txt")), QByteArray("127.0.0.31  # 倉庫\n"));
    }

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

    // Terminals imported into the new fleet: the count is right and each column fits what it shows, while a
    // very long name leaves the address on screen.
    const QString long_name = QString(280, QChar(u'長'));
    QVERIFY(test_support::write_file(QStringLiteral("more.txt"),
                                     (QStringLiteral("127.0.0.21  # ") + long_name + QStringLiteral("\n127.0.0.22\n")).toUtf8()));
    window.resize(1000, 600);
    answer_next_box(&window, &box);
    window.import_from(QStringLiteral("more.txt"));
    QTRY_COMPARE_WITH_TIMEOUT(window.model().rowCount(), 3, 30000);
    const QLabel *count = named<QLabel>(window, QStringLiteral("台数"));
    QVERIFY(count);
    QCOMPARE(count->text(), QStringLiteral("3台"));
    auto *table = named<QTableView>(window, QStringLiteral("端末"));
    for (const int fitted : {TerminalsModel::State, TerminalsModel::Address}) {
        int widest = 0;
        for (const QString &text : column(window.model(), fitted))
            widest = std::max(widest, table->fontMetrics().horizontalAdvance(text));
        QVERIFY2(table->columnWidth(fitted) >= widest,
                 qPrintable(QStringLiteral("column %1: %2 < %3").arg(fitted).arg(table->columnWidth(fitted)).arg(widest)));
    }
    QVERIFY(table->columnViewportPosition(TerminalsModel::Address) + table->columnWidth(TerminalsModel::Address) <=
            table->viewport()->width());
}

// A logo replaced by one of another size differs in its width and height before its image: 履歴 still
// shows both pictures, each as large as its box allows.
void TestFleetWindow::a_logo_of_another_size_shows_both_pictures()
{
    WorkDir dir;
    TerminalSim sim;
    if (!test_support::start_at_own_address(sim, 53))
        QSKIP(test_support::kNoOwnAddress);
    QDir().mkpath(kRoot);
    QVERIFY(test_support::write_file(kRoot + QStringLiteral("/targets.txt"),
                                     (address_of(sim) + QStringLiteral("  # 正面\n")).toUtf8()));
    QCOMPARE(night().exit_code, 0);
    QImage wide(640, 360, QImage::Format_RGB32);
    wide.fill(Qt::blue);
    QByteArray png;
    QBuffer buffer(&png);
    QVERIFY(buffer.open(QIODevice::WriteOnly) && wide.save(&buffer, "PNG"));
    terminal_sim::Json logo = sim.resource("StartupLogo");
    logo["data"]["width"] = 640;
    logo["data"]["height"] = 360;
    logo["data"]["image"] = png.toBase64().toStdString();
    sim.set_resource("StartupLogo", logo);
    QCOMPARE(night().exit_code, 0);

    FleetWindow window;
    window.show();
    QVERIFY(window.open_fleet(kRoot));
    choose(window, {address_of(sim)});
    fleet_window::HistoryPanel &history = window.history();
    QTRY_COMPARE_WITH_TIMEOUT(history.differences().rowCount(), 3, 30000);
    QCOMPARE(history.differences().index(0, fleet_window::DifferencesModel::Place).data().toString(),
             QStringLiteral("/data/width"));
    auto *before = named<QLabel>(history, QStringLiteral("前のロゴ"));
    auto *after = named<QLabel>(history, QStringLiteral("後のロゴ"));
    QVERIFY(before && after && after->isVisible());
    QCOMPARE(before->pixmap().size(), QSize(160, 96));
    QCOMPARE(after->pixmap().size(), QSize(160, 90));
    QCOMPARE(after->pixmap().toImage().pixelColor(80, 45), QColor(Qt::blue));
}

// 失敗開始: since when a terminal has failed and for how many nights, as the status keeps it; for a week
// after it came back, that it did.
void TestFleetWindow::the_table_says_since_when_a_terminal_fails()
{
    WorkDir dir;
    TerminalSim sim;
    if (!test_support::start_at_own_address(sim, 54))
        QSKIP(test_support::kNoOwnAddress);
    QDir().mkpath(kRoot);
    QVERIFY(test_support::write_file(kRoot + QStringLiteral("/targets.txt"),
                                     (address_of(sim) + QStringLiteral("  # 正面\n")).toUtf8()));
    const auto status = [] {
        const history::BackupHistory history = history::BackupHistory::open(kRoot);
        return history::parse_status(*history.read_side_file(history::status_branch(history.branch()),
                                                              QLatin1String(history::kStatusFile), history::kMaxStatusBytes))
            .terminals.at(0);
    };
    const auto failing_since = [](FleetWindow &window) {
        window.open_fleet(kRoot);
        return window.model().index(0, TerminalsModel::FailingSince).data().toString();
    };
    QCOMPARE(night().exit_code, 0);
    FleetWindow window;
    QCOMPARE(failing_since(window), QString());
    sim.set_fault("getUIConfig", *terminal_sim::Fault::parse("500"));
    QCOMPARE(night().exit_code, 1);
    QCOMPARE(night().exit_code, 1);
    const history::TerminalStatus failing = status();
    QCOMPARE(failing.consecutive_failures, 2);
    QCOMPARE(failing_since(window),
             failing.failing_since.toLocalTime().toString(QStringLiteral("yyyy/MM/dd HH:mm")) + QStringLiteral("（2夜）"));
    sim.clear_faults();
    QCOMPARE(night().exit_code, 0);
    QCOMPARE(failing_since(window),
             QStringLiteral("回復（%1）").arg(status().last_recovery.toLocalTime().toString(QStringLiteral("MM/dd"))));
}

// A value too long for its cell is there whole under the differences once its row is chosen, with the
// keyboard as with the mouse, each side named, a right-to-left override as its escape.
void TestFleetWindow::a_chosen_difference_shows_its_values_whole()
{
    WorkDir dir;
    TerminalSim sim;
    if (!test_support::start_at_own_address(sim, 58))
        QSKIP(test_support::kNoOwnAddress);
    QDir().mkpath(kRoot);
    QVERIFY(test_support::write_file(kRoot + QStringLiteral("/targets.txt"),
                                     (address_of(sim) + QStringLiteral("  # 正面\n")).toUtf8()));
    QCOMPARE(night().exit_code, 0);
    terminal_sim::Json config = sim.config();
    const std::string before = config["welcome_text"].get<std::string>();
    const QString greeting = QString(150, QChar(0x3042)) + QStringLiteral("\u202e終わり");
    config["welcome_text"] = greeting.toStdString();
    sim.set_config(config);
    QCOMPARE(night().exit_code, 0);

    FleetWindow window;
    window.show();
    QVERIFY(window.open_fleet(kRoot));
    choose(window, {address_of(sim)});
    fleet_window::HistoryPanel &history = window.history();
    QTRY_COMPARE_WITH_TIMEOUT(history.differences().rowCount(), 1, 30000);
    QPlainTextEdit *value = history.value_view();
    QVERIFY(value->toPlainText().isEmpty());
    QVERIFY(!history.differences().index(0, fleet_window::DifferencesModel::After).data().toString().contains(
        QStringLiteral("終わり")));
    history.differences_view()->setFocus();
    QTest::keyClick(history.differences_view(), Qt::Key_Down);
    const QString whole = value->toPlainText();
    const QString sides = history.differences().headerData(fleet_window::DifferencesModel::Before, Qt::Horizontal,
                                                           Qt::DisplayRole).toString() +
                          QStringLiteral("\n\"") + QString::fromStdString(before) + QStringLiteral("\"\n\n") +
                          history.differences().headerData(fleet_window::DifferencesModel::After, Qt::Horizontal,
                                                           Qt::DisplayRole).toString() +
                          QStringLiteral("\n\"") + QString(150, QChar(0x3042)) + QStringLiteral("\\u202e終わり\"");
    QCOMPARE(whole, sides);
    QVERIFY(value->isReadOnly());
    QTest::keyClick(history.differences_view(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), value);
}

// 状態 narrows the table to a kind of terminal, 失敗 taking in one never backed up whose tries failed,
// and the filter line narrows it further; the count says how many rows are left of how many.
void TestFleetWindow::the_table_is_narrowed_by_state_and_text_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("names"); // the rows shown, worst first
    QTest::addColumn<QString>("count");
    const QStringList all{QStringLiteral("入口"), QStringLiteral("通用口"), QStringLiteral("正面"), QStringLiteral("倉庫")};
    QTest::newRow("all") << QStringLiteral("すべて") << QString() << all << QString();
    QTest::newRow("failing") << QStringLiteral("失敗") << QString() << all.mid(0, 2) << QStringLiteral("2 / 4 台を表示");
    QTest::newRow("never backed up") << QStringLiteral("未バックアップ") << QString() << all.mid(1, 1)
                                     << QStringLiteral("1 / 4 台を表示");
    QTest::newRow("stale") << QStringLiteral("古い") << QString() << QStringList() << QStringLiteral("0 / 4 台を表示");
    QTest::newRow("ok") << QStringLiteral("正常") << QString() << all.mid(2, 1) << QStringLiteral("1 / 4 台を表示");
    QTest::newRow("out of service") << QStringLiteral("休止中") << QString() << all.mid(3, 1)
                                    << QStringLiteral("1 / 4 台を表示");
    QTest::newRow("failing and text") << QStringLiteral("失敗") << QStringLiteral("通用") << all.mid(1, 1)
                                      << QStringLiteral("1 / 4 台を表示");
    QTest::newRow("text alone") << QStringLiteral("すべて") << QStringLiteral("倉") << all.mid(3, 1)
                                << QStringLiteral("1 / 4 台を表示");
}

void TestFleetWindow::the_table_is_narrowed_by_state_and_text()
{
    QFETCH(QString, state);
    QFETCH(QString, text);
    QFETCH(QStringList, names);
    QFETCH(QString, count);
    WorkDir dir;
    TerminalSim ok;
    TerminalSim failing;
    TerminalSim never;
    if (!test_support::start_at_own_address(ok, 55) || !test_support::start_at_own_address(failing, 56) ||
        !test_support::start_at_own_address(never, 57))
        QSKIP(test_support::kNoOwnAddress);
    never.set_fault("getUIConfig", *terminal_sim::Fault::parse("500"));
    QDir().mkpath(kRoot);
    QVERIFY(test_support::write_file(kRoot + QStringLiteral("/targets.txt"),
                                     (address_of(ok) + QStringLiteral("  # 正面\n") + address_of(failing) +
                                      QStringLiteral("  # 入口\n") + address_of(never) +
                                      QStringLiteral("  # 通用口\n127.0.0.68  # 倉庫 [休止中]\n"))
                                         .toUtf8()));
    QCOMPARE(night().exit_code, 1);
    failing.set_fault("getUIConfig", *terminal_sim::Fault::parse("500"));
    QCOMPARE(night().exit_code, 1);

    FleetWindow window;
    window.show();
    auto *table = named<QTableView>(window, QStringLiteral("端末"));
    const QAbstractItemModelTester checked(table->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    QVERIFY(window.open_fleet(kRoot));
    auto *states = named<QComboBox>(window, QStringLiteral("状態で絞り込み"));
    QVERIFY(states);
    QVERIFY(states->findText(state) >= 0);
    states->setCurrentIndex(states->findText(state));
    named<QLineEdit>(window, QStringLiteral("絞り込み"))->setText(text); // as an input method hands it over
    QStringList shown;
    for (int row = 0; row < table->model()->rowCount(); ++row)
        shown << table->model()->index(row, TerminalsModel::Name).data().toString().section(u' ', 0, 0);
    QCOMPARE(shown, names);
    QCOMPARE(named<QLabel>(window, QStringLiteral("表示している台数"))->text(), count);

    // A run reads the fleet again: the choice still holds.
    QSignalSpy finished(&window, &FleetWindow::run_finished);
    QTest::mouseClick(button_named(window, QStringLiteral("今すぐバックアップ")), Qt::LeftButton);
    QVERIFY(finished.wait(60000));
    QCOMPARE(table->model()->rowCount(), static_cast<int>(names.size()));
    QCOMPARE(named<QLabel>(window, QStringLiteral("表示している台数"))->text(), count);
}

// A name from the list and a reason from a terminal, shown as the characters they are wherever the
// window puts them: a cell, its tooltip, a value in 履歴, the confirmation and the summary of a 反映.
void TestFleetWindow::texts_from_outside_are_shown_as_written_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("phrase"); // the reason phrase the failing terminal answers with
    QTest::addColumn<QString>("shown_name");
    QTest::addColumn<QString>("shown_phrase");
    QTest::newRow("place markers") << QStringLiteral("見本%1") << QStringLiteral("壊れた%1 %2")
                                   << QStringLiteral("見本%1") << QStringLiteral("壊れた%1 %2");
    QTest::newRow("markup") << QStringLiteral("<b>太字</b><img src=x>") << QStringLiteral("<script>alert(1)</script>")
                            << QStringLiteral("<b>太字</b><img src=x>") << QStringLiteral("<script>alert(1)</script>");
    QTest::newRow("right-to-left override") << QStringLiteral("\u202e見本") << QStringLiteral("\u202egnp.exe")
                                            << QStringLiteral("\\u202e見本") << QStringLiteral("\\u202egnp.exe");
}

void TestFleetWindow::texts_from_outside_are_shown_as_written()
{
    QFETCH(QString, name);
    QFETCH(QString, phrase);
    QFETCH(QString, shown_name);
    QFETCH(QString, shown_phrase);
    WorkDir dir;
    TerminalSim golden;
    TerminalSim other;
    if (!test_support::start_at_own_address(golden, 51) || !test_support::start_at_own_address(other, 52))
        QSKIP(test_support::kNoOwnAddress);
    QDir().mkpath(kRoot);
    QVERIFY(test_support::write_file(
        kRoot + QStringLiteral("/targets.txt"),
        (address_of(golden) + QStringLiteral("  # ") + name + u'\n' + address_of(other) + QStringLiteral("  # 入口\n"))
            .toUtf8()));
    QCOMPARE(night().exit_code, 0);
    terminal_sim::Json config = golden.config();
    config["greeting"] = name.toStdString();
    golden.set_config(config);
    QCOMPARE(night().exit_code, 0);
    golden.set_fault("getUIConfig", *terminal_sim::Fault::parse("500:" + phrase.toStdString()));
    QCOMPARE(night().exit_code, 1);

    FleetWindow window;
    const QAbstractItemModelTester terminals_checked(&window.model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QAbstractItemModelTester differences_checked(&window.history().differences(),
                                                       QAbstractItemModelTester::FailureReportingMode::QtTest);
    window.show();
    QVERIFY(window.open_fleet(kRoot));
    const TerminalsModel &model = window.model();
    QCOMPARE(model.index(0, TerminalsModel::Address).data().toString(), address_of(golden)); // failing: first
    const QModelIndex name_cell = model.index(0, TerminalsModel::Name);
    QCOMPARE(name_cell.data().toString(), shown_name);
    QCOMPARE(seen_as_tooltip(name_cell), shown_name);
    const QModelIndex reason_cell = model.index(0, TerminalsModel::Reason);
    QVERIFY2(reason_cell.data().toString().contains(shown_phrase), qPrintable(reason_cell.data().toString()));
    QCOMPARE(seen_as_tooltip(reason_cell), reason_cell.data().toString());

    // 履歴: the version that changed the greeting shows the value as text.
    choose(window, {address_of(golden)});
    const fleet_window::DifferencesModel &differences = window.history().differences();
    QTRY_COMPARE_WITH_TIMEOUT(differences.rowCount(), 1, 30000);
    const QModelIndex value = differences.index(0, fleet_window::DifferencesModel::After);
    QCOMPARE(value.data().toString(), u'"' + shown_name + u'"');
    QCOMPARE(seen_as_tooltip(value), value.data().toString());

    // The golden terminal's last backup to the other one.
    choose(window, {address_of(other)});
    QSignalSpy finished(&window, &FleetWindow::run_finished);
    QString confirmation;
    apply_through_dialog(
        window,
        [&](fleet_window::ApplyDialog &dialog) {
            auto *terminal = named<QComboBox>(dialog, QStringLiteral("端末"));
            terminal->setCurrentIndex(terminal->findData(address_of(golden)));
            named<QRadioButton>(dialog, QStringLiteral("別の端末の最新のバックアップ"))->setChecked(true);
        },
        &confirmation);
    QVERIFY(finished.wait(60000));
    const QString source = QStringLiteral("%1（%2） の最新のバックアップ（版 ").arg(shown_name, address_of(golden));
    QVERIFY2(confirmation.startsWith(source) &&
                 confirmation.contains(QStringLiteral(" の設定を、次の 1 台に送ります。")) &&
                 confirmation.contains(QStringLiteral("\n\n入口（%1）\n\n").arg(address_of(other))),
             qPrintable(confirmation));
    const QString summary = status_line_ending(window, QStringLiteral(" を反映: 成功 1、失敗 0"));
    QVERIFY2(summary.startsWith(source), qPrintable(summary));
}

// 最新の版の変更 names each terminal the latest version changed by its address: a site's terminal on port
// 80, listed by its bare address, as well as one with a port.
void TestFleetWindow::the_latest_changes_of_terminals_on_port_80()
{
    WorkDir dir;
    TerminalSim reception;
    if (!test_support::start_at_own_address(reception, 51))
        QSKIP(test_support::kNoOwnAddress);
    TerminalSim gate;
    gate.start();
    QVERIFY(QDir().mkpath(kRoot));
    QVERIFY(test_support::write_file(
        kRoot + QStringLiteral("/targets.txt"),
        (address_of(reception) + QStringLiteral("  # 受付\n") + address_of(gate) + QStringLiteral("  # 通用口\n"))
            .toUtf8()));
    QCOMPARE(night().exit_code, 0);
    for (TerminalSim *sim : {&reception, &gate}) {
        terminal_sim::Json config = sim->config();
        config["volume"] = 9;
        sim->set_config(config);
    }
    QCOMPARE(night().exit_code, 0);

    FleetWindow window;
    window.show();
    QVERIFY(window.open_fleet(kRoot));
    choose(window, {address_of(reception)});
    fleet_window::HistoryPanel &history = window.history();
    QTRY_COMPARE_WITH_TIMEOUT(history.versions().rowCount(), 2, 30000);
    QTest::mouseClick(button_named(history, QStringLiteral("最新の版の変更")), Qt::LeftButton);
    const fleet_window::DifferencesModel &differences = history.differences();
    QStringList files;
    for (int row = 0; row < differences.rowCount(); ++row)
        files << differences.index(row, fleet_window::DifferencesModel::File).data().toString();
    files.sort();
    QStringList expected{address_of(reception) + QStringLiteral("  ui.json"),
                         address_of(gate) + QStringLiteral("  ui.json")};
    expected.sort();
    QCOMPARE(files, expected);
    auto *sides = named<QLabel>(history, QStringLiteral("比べている版"));
    QVERIFY(sides);
    QVERIFY2(sides->text().contains(QStringLiteral("変わった端末 2 台")), qPrintable(sides->text()));
}

void TestFleetWindow::a_folder_that_is_no_fleet_is_refused_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("reason"); // a part of what the box says
    QTest::newRow("the fleet's .git") << kRoot + QStringLiteral("/.git") << "の中にあります。フリートは";
    QTest::newRow("a folder in the fleet") << kRoot + QStringLiteral("/more") << "の中にあります。フリートは";
    QTest::newRow("someone's repository") << "theirs" << "velmora が作ったものではない git リポジトリです";
    QTest::newRow("another user's fleet") << "daemon/nightly" << "このユーザーでは読めません（daemon のものです）";
}

// A slip in the folder picker, with a fleet open: the folder is refused with what it is, nothing in it or
// in the fleet is written, and the fleet open stays the last one.
void TestFleetWindow::a_folder_that_is_no_fleet_is_refused()
{
    QFETCH(QString, folder);
    QFETCH(QString, reason);
    WorkDir dir;
    Fleet fleet(1);
    QCOMPARE(night().exit_code, 1);
    if (folder == QStringLiteral("theirs")) {
        if (QStandardPaths::findExecutable(QStringLiteral("git")).isEmpty())
            QSKIP("plays a person who uses git itself, which is not installed here");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(test_support::write_file(QStringLiteral("theirs/plan.txt"), "theirs"));
        for (const QStringList &command :
             {QStringList{QStringLiteral("init"), QStringLiteral("-q")},
              QStringList{QStringLiteral("add"), QStringLiteral("plan.txt")},
              QStringList{QStringLiteral("-c"), QStringLiteral("user.name=T"), QStringLiteral("-c"),
                          QStringLiteral("user.email=t@example.jp"), QStringLiteral("commit"), QStringLiteral("-qm"),
                          QStringLiteral("plan")}}) {
            QProcess git;
            git.setWorkingDirectory(QStringLiteral("theirs"));
            git.start(QStringLiteral("git"), command);
            QVERIFY(git.waitForFinished(60000) && git.exitCode() == 0);
        }
    } else if (folder == QStringLiteral("daemon/nightly")) {
#ifndef Q_OS_LINUX
        QSKIP("users as Linux has them");
#else
        if (::geteuid() != 0)
            QSKIP("needs root, to make a fleet as another user");
        constexpr unsigned kDaemon = 1;
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        QVERIFY(QDir().mkpath(QStringLiteral("daemon")));
        QVERIFY(::chown("daemon", kDaemon, kDaemon) == 0);
        QCOMPARE(test_support::cli_as(
                     kDaemon, dir.file(QStringLiteral("daemon")),
                     {QStringLiteral("backup"), address_of(*fleet.sims[0]), QStringLiteral("--into"), folder})
                     .exit_code,
                 0);
#endif
    } else if (!folder.endsWith(QStringLiteral(".git"))) {
        QVERIFY(QDir().mkpath(folder));
    }
    FleetWindow window;
    window.show();
    QVERIFY(window.open_fleet(kRoot));
    const QVariant last = QSettings().value(QStringLiteral("fleet/last"));
    const auto before = test_support::directory_contents(QStringLiteral("."));

    QString box;
    answer_next_box(&window, &box);
    QVERIFY(!window.open_or_make_fleet(folder));
    QVERIFY2(box.contains(reason), qPrintable(box));
    QCOMPARE(window.root(), QDir(kRoot).absolutePath());
    QCOMPARE(QSettings().value(QStringLiteral("fleet/last")), last);
    QCOMPARE(test_support::directory_contents(QStringLiteral(".")), before);
}

QTEST_MAIN(TestFleetWindow)
#include "tst_fleet_window.moc"
