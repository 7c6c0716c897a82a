/*
 * The main window for one fleet folder, ROOT: it shows the terminals in a table and starts
 * backups, settings transfers, template counts and reports. These and the reading of versions go
 * to m_pool through run_then, which hands each result to a second function that updates the
 * widgets. m_running admits one run at a time and holds back list edits and refreshes; m_stop
 * carries 中止 to the run. Index and count requests are numbered, and an answer to an older one is
 * dropped. After a change, reload() rebuilds the model from ROOT and the table follows.
 */
#include "fleet_window.h"
#include "run_then.h"

#include "diagnostics/diagnostics.h"
#include "fileio/file_io.h"
#include "fleet/fleet_apply.h"
#include "fleet/fleet_night.h"
#include "fleet_apply_dialog.h"
#include "fleet_box.h"
#include "fleet_history.h"
#include "fleet_list_editor.h"
#include "fleet_schedule_dialog.h"
#include "fleet/targets.h"
#include "report/fleet_report.h"
#include "history/backup_history.h"
#include "i18n/language.h"
#include "ip/failure.h"
#include "ip/terminal_address.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QUrl>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QElapsedTimer>
#include <QShortcut>
#include <QTimer>
#include <QStandardPaths>
#include <QFileSystemWatcher>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>
#include <exception>
#include <functional>

namespace fleet_window {
namespace {

const QString kTitle = fleet_title();

// How long a click waits for a run that holds ROOT before it says so: a window must not freeze.
constexpr std::chrono::milliseconds kLockWait{2000};

// The command line beside this program: the push's child, and what the nightly entry runs.
QString cli_program()
{
#ifdef Q_OS_WIN
    return QCoreApplication::applicationDirPath() + QStringLiteral("/velmora-cli.exe");
#else
    return QCoreApplication::applicationDirPath() + QStringLiteral("/velmora-cli");
#endif
}

// The accessible name is the text without its mnemonic, so a screen reader does not read it out:
// "反映(&R)…" becomes "反映…". The pattern takes a bracketed letter whole, or else a lone "&".
QPushButton *button(const QString &text, QWidget *parent)
{
    auto *made = new QPushButton(text, parent);
    made->setAccessibleName(QString(text).remove(QRegularExpression(QStringLiteral("\\(&.\\)|&"))));
    return made;
}

} // namespace

// Reads no fleet: m_root stays empty until open_fleet(), which is why many slots test it first.
// Connections come after the widgets and models they join, and the tab order comes last, as it
// names widgets from all parts of the window.
FleetWindow::FleetWindow(QWidget *parent) : QMainWindow(parent)
{
    // Every terminal's versions are read once and kept as the window's own; the library need not keep
    // the trees too, in each repository the window, the night and 履歴 have open.
    history::limit_object_cache(16 * 1024 * 1024);
    // A run, 履歴's reading, a count and a report at once, on a machine of any number of cores.
    m_pool.setMaxThreadCount(4);
    setWindowTitle(kTitle);
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);

    auto *tools = new QHBoxLayout;
    m_backup = button(QStringLiteral("今すぐバックアップ(&B)"), central);
    m_backup_chosen = button(QStringLiteral("選んだ端末をバックアップ(&S)"), central);
    m_retry = button(QStringLiteral("失敗した端末をもう一度(&G)"), central);
    m_apply = button(QStringLiteral("反映(&R)…"), central);
    m_cancel = button(QStringLiteral("中止(&C)"), central);
    m_cancel->setEnabled(false);
    m_add = button(QStringLiteral("端末を追加(&A)"), central);
    m_edit = button(QStringLiteral("編集(&E)"), central);
    m_remove = button(QStringLiteral("削除(&D)"), central);
    m_import = button(QStringLiteral("一覧を読み込む(&I)…"), central);
    m_report = button(QStringLiteral("レポートを開く(&O)"), central);
    m_schedule = button(QStringLiteral("毎晩のバックアップ(&N)…"), central);
    m_compare = button(QStringLiteral("テンプレートと比較(&M)…"), central);
    m_open = button(QStringLiteral("フリートを開く(&P)…"), central);
    m_export = button(QStringLiteral("表を書き出す(&X)…"), central);
    auto *filter_label = new QLabel(QStringLiteral("絞り込み(&F):"), central);
    filter_label->setTextFormat(Qt::PlainText);
    m_filter = new QLineEdit(central);
    m_filter->setAccessibleName(QStringLiteral("絞り込み"));
    m_filter->setClearButtonEnabled(true);
    filter_label->setBuddy(m_filter);
    auto *state_label = new QLabel(QStringLiteral("状態(&T):"), central);
    state_label->setTextFormat(Qt::PlainText);
    auto *state_filter = new QComboBox(central);
    state_filter->setAccessibleName(QStringLiteral("状態で絞り込み"));
    // Each entry carries its kind as an int, so the filter reads the choice from the data and not
    // from the shown words or the position. The first entry, All, is also the filter's starting
    // state, so nothing needs to be sent for it.
    for (const StateFilter kind : kStateFilters)
        state_filter->addItem(state_filter_words(kind), static_cast<int>(kind));
    state_label->setBuddy(state_filter);
    auto *shown_count = new QLabel(central);
    shown_count->setTextFormat(Qt::PlainText);
    shown_count->setAccessibleName(QStringLiteral("表示している台数"));
    // Two rows: what is done to terminals, then the list itself and how it is looked at.
    tools->addWidget(m_backup);
    tools->addWidget(m_backup_chosen);
    tools->addWidget(m_retry);
    tools->addWidget(m_apply);
    tools->addWidget(m_cancel);
    tools->addStretch();
    tools->addWidget(m_compare);
    tools->addWidget(m_report);
    tools->addWidget(m_schedule);
    tools->addWidget(m_open);
    // Said above everything when the nightly run itself has stopped: every row would read 古い otherwise.
    m_banner = new QLabel(central);
    m_banner->setTextFormat(Qt::PlainText);
    m_banner->setWordWrap(true);
    m_banner->setAccessibleName(QStringLiteral("毎晩のバックアップの知らせ"));
    m_banner->setStyleSheet(QStringLiteral("background: #fff2b3; color: #5a4500; padding: 6px;"));
    m_banner->setVisible(false);
    layout->addWidget(m_banner);
    layout->addLayout(tools);
    auto *list_tools = new QHBoxLayout;
    list_tools->addWidget(m_add);
    list_tools->addWidget(m_edit);
    list_tools->addWidget(m_remove);
    list_tools->addWidget(m_import);
    list_tools->addWidget(m_export);
    list_tools->addStretch();
    list_tools->addWidget(shown_count);
    list_tools->addWidget(state_label);
    list_tools->addWidget(state_filter);
    list_tools->addWidget(filter_label);
    list_tools->addWidget(m_filter);
    layout->addLayout(list_tools);

    m_model = new TerminalsModel(this);
    auto *filter = new TerminalsFilter(this);
    m_proxy = filter;
    m_proxy->setSourceModel(m_model);
    m_proxy->setSortRole(TerminalsModel::kSortRole);
    m_proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    m_proxy->setFilterKeyColumn(-1); // any column
    m_table = new QTableView(central);
    m_table->setAccessibleName(QStringLiteral("端末"));
    m_table->setModel(m_proxy);
    m_table->setSortingEnabled(true);
    // Must follow setSortingEnabled(true), which sorts at once by the header's current column.
    // Column -1 takes the sorting away again until the user clicks a heading.
    m_table->sortByColumn(-1, Qt::AscendingOrder); // the model's own order: worst first
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setWordWrap(false);
    m_table->setTabKeyNavigation(false); // Tab goes on to 履歴, as in every other list
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    // Interactive lets show_table() set the widths from the contents and the user drag them
    // afterwards; a mode that sizes by itself would undo both.
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_table->setColumnHidden(TerminalsModel::Template, true); // until a template is chosen
    auto *split = new QSplitter(Qt::Vertical, central);
    split->addWidget(m_table);
    m_history = new HistoryPanel(split);
    split->addWidget(m_history);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    layout->addWidget(split, 1);
    setCentralWidget(central);

    m_progress = new QProgressBar(this);
    m_progress->setAccessibleName(QStringLiteral("進み具合"));
    m_progress->setVisible(false);
    m_summary = new QLabel(this);
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setAccessibleName(QStringLiteral("状況"));
    m_count = new QLabel(this);
    m_count->setTextFormat(Qt::PlainText);
    m_count->setAccessibleName(QStringLiteral("台数"));
    // Permanent widgets sit at the right end of the status bar, and a temporary message does not
    // cover them.
    statusBar()->addPermanentWidget(m_count);
    statusBar()->addWidget(m_summary, 1);
    m_schedule_state = new QLabel(this);
    m_schedule_state->setTextFormat(Qt::PlainText);
    statusBar()->addPermanentWidget(m_schedule_state);
    statusBar()->addPermanentWidget(m_progress);

    connect(m_backup, &QPushButton::clicked, this, &FleetWindow::back_up_now);
    connect(m_backup_chosen, &QPushButton::clicked, this, &FleetWindow::back_up_chosen);
    connect(m_retry, &QPushButton::clicked, this, &FleetWindow::back_up_failing);
    connect(m_export, &QPushButton::clicked, this, &FleetWindow::export_table);
    connect(m_apply, &QPushButton::clicked, this, &FleetWindow::apply_to_chosen);
    connect(m_cancel, &QPushButton::clicked, this, &FleetWindow::cancel);
    // 履歴 follows the row the user is on.
    connect(m_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &FleetWindow::show_row);
    // A fixed string and not a pattern: in "192.168.1." the dots match dots and nothing else.
    connect(m_filter, &QLineEdit::textChanged, m_proxy, &QSortFilterProxyModel::setFilterFixedString);
    connect(state_filter, &QComboBox::currentIndexChanged, filter, [filter, state_filter] {
        filter->set_state(static_cast<StateFilter>(state_filter->currentData().toInt()));
    });
    // Listens to the proxy and not to the model, because a filter change moves rows in and out of
    // the proxy while the model stays as it is.
    const auto count_shown = [this, shown_count] {
        shown_count->setText(shown_count_words(m_proxy->rowCount(), m_model->rowCount()));
    };
    connect(m_proxy, &QAbstractItemModel::rowsInserted, shown_count, count_shown);
    connect(m_proxy, &QAbstractItemModel::rowsRemoved, shown_count, count_shown);
    connect(m_proxy, &QAbstractItemModel::modelReset, shown_count, count_shown);
    connect(m_proxy, &QAbstractItemModel::layoutChanged, shown_count, count_shown);
    connect(m_add, &QPushButton::clicked, this, &FleetWindow::add_terminal);
    connect(m_edit, &QPushButton::clicked, this, &FleetWindow::edit_terminal);
    connect(m_remove, &QPushButton::clicked, this, &FleetWindow::remove_terminal);
    connect(m_import, &QPushButton::clicked, this, &FleetWindow::import_list);
    connect(m_report, &QPushButton::clicked, this, &FleetWindow::open_report);
    connect(m_schedule, &QPushButton::clicked, this, &FleetWindow::edit_schedule);
    connect(m_compare, &QPushButton::clicked, this, &FleetWindow::compare_with_template);
    connect(m_table, &QTableView::activated, this, &FleetWindow::edit_terminal); // Enter, a double click
    // What a night from the command line or the 2:00 run, or an edit of the list, changes is shown once it
    // has settled; F5 reads the fleet again at once.
    m_watcher = new QFileSystemWatcher(this);
    m_settle = new QTimer(this);
    m_settle->setSingleShot(true);
    m_settle->setInterval(500);
    // Each change starts the timer afresh, so a burst gives one refresh: changes at 0, 200 and 400
    // ms are read once, at 900 ms. The empty qOverload picks the start() without an interval,
    // which keeps the 500 ms set above.
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, m_settle, qOverload<>(&QTimer::start));
    connect(m_watcher, &QFileSystemWatcher::fileChanged, m_settle, qOverload<>(&QTimer::start));
    connect(m_settle, &QTimer::timeout, this, &FleetWindow::refresh);
    auto *refresh_key = new QShortcut(QKeySequence::Refresh, this);
    connect(refresh_key, &QShortcut::activated, this, &FleetWindow::refresh);
    connect(m_open, &QPushButton::clicked, this, &FleetWindow::open_another_fleet);
    auto *remove_key = new QShortcut(QKeySequence::Delete, m_table);
    // The shortcut works only while the table itself has the focus; in the filter line, Delete
    // goes on deleting characters.
    remove_key->setContext(Qt::WidgetShortcut);
    connect(remove_key, &QShortcut::activated, this, &FleetWindow::remove_terminal);
    m_list = new ListEditor(this, kLockWait);
    // reload() may write to the summary itself, an error or the start of a template count, so the
    // editor's words go in after it.
    connect(m_list, &ListEditor::list_changed, this, [this](const QString &summary) {
        reload();
        if (!summary.isEmpty())
            m_summary->setText(summary);
    });
    // Left to right, row by row, then the table and 履歴 below it.
    QWidget *previous = nullptr;
    for (QWidget *next : std::initializer_list<QWidget *>{m_backup, m_backup_chosen, m_retry, m_apply, m_cancel, m_compare,
                                                          m_report, m_schedule, m_open, m_add, m_edit, m_remove, m_import,
                                                          m_export,
                                                          state_filter, m_filter, m_table, m_history->versions_view(),
                                                          m_history->differences_view(), m_history->value_view()}) {
        // setTabOrder links one pair at a time, so each widget is tied to the one before it. A new
        // widget goes into the list at its place on screen.
        if (previous)
            setTabOrder(previous, next);
        previous = next;
    }

    resize(1100, 720);
    const QSettings settings;
    // On a first start there is no stored value; restoreGeometry then refuses the empty bytes, and
    // the size set above stands.
    restoreGeometry(settings.value(QStringLiteral("fleet/geometry")).toByteArray());
}

// The pool's work holds pointers to this window, so the members must outlive it. The stop flag is
// set first, since waitForDone() would otherwise last as long as the whole run, every terminal
// still to come included.
FleetWindow::~FleetWindow()
{
    if (m_running)
        *m_stop = true;
    // The work under way ends first (a run cleanly, as 中止 ends it): what it tells the window is never read.
    m_pool.waitForDone();
}

// Returns true once ROOT is shown. The folder is examined first, and the members that name the
// fleet to others, the editor's root, the title and the remembered path, are set only after the
// rows have loaded.
bool FleetWindow::open_fleet(const QString &root)
{
    // Refused before anything is read, shown or remembered as the last fleet.
    if (const history::FleetFolder folder = history::examine_fleet_folder(root);
        folder.kind != history::FleetFolder::Kind::Fleet) {
        // Both texts go into one arg() call. Chained calls would take a "%2" in a folder's name
        // for the place of the reason.
        plain_box(this, QMessageBox::Warning,
                  QStringLiteral("フリートのフォルダー「%1」を開けません。\n%2\n何も変えていません。")
                      .arg(QDir::toNativeSeparators(root), folder.why.said(&i18n::japanese())));
        return false;
    }
    const QString previous = m_root;
    m_root = QDir(root).absolutePath();
    // Every terminal's versions are read on a thread while the table is made here: the first terminal
    // a user picks then has its versions at once.
    index_versions();
    try {
        m_model->reset(load_fleet(m_root, QDateTime::currentDateTime(), &m_stopped_since));
    } catch (const std::exception &error) {
        // load_fleet() threw before the model was reset, so the table still holds the earlier
        // fleet's rows, and m_root has to name that fleet again.
        m_root = previous;
        plain_box(this, QMessageBox::Warning,
                  QStringLiteral("フリートのフォルダー「%1」を開けません。\n%2")
                      .arg(QDir::toNativeSeparators(root), QString::fromUtf8(error.what())));
        return false;
    }
    m_list->set_root(m_root);
    setWindowTitle(QStringLiteral("%1 — %2").arg(kTitle, QDir::toNativeSeparators(m_root)));
    show_table();
    watch_root();
    // Comes after the model is loaded and the folder is watched: it asks about the rows now shown,
    // and when it saves a list, its refresh() renews the watch to take in the new file.
    offer_list_into_root();
    QSettings().setValue(QStringLiteral("fleet/last"), m_root);
    show_schedule_state(fleet::registered_schedule(m_root));
    return true;
}

// Sorts folders three ways: a new one may become a fleet after a question, an existing fleet
// opens, and anything else goes to open_fleet() too, which refuses it with the reason.
bool FleetWindow::open_or_make_fleet(const QString &folder)
{
    const QString shown = QDir::toNativeSeparators(QDir(folder).absolutePath());
    // Not a fleet yet: made one only from a folder of its own, never from one that holds anything.
    if (history::examine_fleet_folder(folder).kind != history::FleetFolder::Kind::New)
        return open_fleet(folder); // a fleet, or says why it is none
    const QDir dir(folder);
    if (!dir.exists()) {
        plain_box(this, QMessageBox::Warning, QStringLiteral("フォルダー「%1」がありません。何も変えていません。").arg(shown));
        return false;
    }
    // Empty, or holding nothing but a fleet's own entries: the list the guide puts there, terminals' folders.
    const bool empty = dir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    // Hidden and system entries count as contents, so a folder that merely looks empty gets the
    // second question, which does not call it empty.
    const QString question =
        empty ? QStringLiteral("空のフォルダー「%1」を新しいフリートにしますか？\n端末は「端末を追加」か「一覧を読み込む」で加えます。").arg(shown)
              : QStringLiteral("フォルダー「%1」にはまだバックアップの履歴がありません。ここにある端末リストのまま、新しいフリートにしますか？\n"
                               "「今すぐバックアップ」で、一覧の端末をバックアップします。")
                    .arg(shown);
    if (plain_box(this, QMessageBox::Question, question, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) !=
        QMessageBox::Yes)
        return false;
    try {
        // The returned history is dropped: the call is here for what it creates on disk, and
        // open_fleet() then reads the folder as it reads any other fleet.
        history::BackupHistory::open_or_create(folder);
    } catch (const std::exception &error) {
        plain_box(this, QMessageBox::Warning,
                  QStringLiteral("「%1」をフリートにできませんでした。\n%2").arg(shown, QString::fromUtf8(error.what())));
        return false;
    }
    return open_fleet(folder);
}

// Applies when ROOT has no list of its own but rows came out all the same, from the status. Saying
// no changes nothing on disk, and the question comes again when the fleet is next opened.
void FleetWindow::offer_list_into_root()
{
    const QString list = m_root + u'/' + QLatin1String(history::kTargetsFile);
    if (QFileInfo::exists(list) || m_model->rowCount() == 0)
        return;
    m_summary->setText(QStringLiteral("端末リストがフリートのフォルダーにありません。これまでのバックアップの端末を表示しています"));
    if (plain_box(this, QMessageBox::Question,
                  QStringLiteral("このフリートの端末リスト（%1）がフリートのフォルダーにありません。"
                                 "これまでにバックアップした %2 台を表示しています。\n\n"
                                 "この %2 台を端末リストとしてフリートのフォルダーに保存しますか？"
                                 "保存すると、このウィンドウで端末を追加、編集、バックアップできます。")
                      .arg(QLatin1String(history::kTargetsFile))
                      .arg(m_model->rowCount()),
                  QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) != QMessageBox::Yes)
        return;
    std::vector<FleetRow> rows = m_model->rows();
    // The model has the worst first, while a list should keep the order of the last night's one.
    // The sort works on a copy and is stable, so rows with the same place, such as 0 for none,
    // stay in the model's order.
    std::stable_sort(rows.begin(), rows.end(), [](const FleetRow &a, const FleetRow &b) { return a.recorded < b.recorded; });
    // As any list change: under ROOT's lock, a version of its own, a resting terminal's mark kept.
    fleet::ImportedList taken;
    for (const FleetRow &row : rows) {
        // The mark goes after the name, as that is where a resting terminal carries it. With an
        // empty name the trim takes off the space, and the mark stands alone.
        const QString name = row.status.out_of_service
                                 ? (row.status.name + u' ' + QString::fromUtf16(fleet::kOutOfServiceMark)).trimmed()
                                 : row.status.name;
        taken.terminals.push_back({row.status.address, name, 0});
    }
    try {
        // Runs on the window's thread, so the wait for the lock is kept to the two seconds of
        // kLockWait.
        fleet::import_into_list(m_root, taken, kLockWait);
    } catch (const fleet::FleetBusy &) {
        plain_box(this, QMessageBox::Information,
                  QStringLiteral("別の実行がこのフリートを使っているため、端末リストを保存できませんでした。終わってから開き直してください。"));
        return;
    } catch (const std::exception &error) {
        plain_box(this, QMessageBox::Warning,
                  QStringLiteral("端末リストを保存できませんでした。\n%1").arg(QString::fromUtf8(error.what())));
        return;
    }
    refresh();
}

// Drops all earlier paths and adds ROOT's anew, so it serves a change of fleet as well as a
// refresh. The tests for empty are there because Qt prints a warning when it is given an empty
// list to remove.
void FleetWindow::watch_root()
{
    if (!m_watcher->files().isEmpty())
        m_watcher->removePaths(m_watcher->files());
    if (!m_watcher->directories().isEmpty())
        m_watcher->removePaths(m_watcher->directories());
    // The list, and the history's branches: a night's version and status move a branch there.
    QStringList watched{m_root};
    // Paths that do not exist yet are left out. ROOT itself is watched, so the making of
    // targets.txt or .git there is noticed, and the refresh that follows adds them.
    for (const QString &inside : {QStringLiteral("/targets.txt"), QStringLiteral("/.git"), QStringLiteral("/.git/refs/heads")}) {
        if (QFileInfo::exists(m_root + inside))
            watched << m_root + inside;
    }
    m_watcher->addPaths(watched);
}

// Reads everything again: the rows, 履歴 and the index of versions. Serves F5, the watcher's timer
// and a newly saved list.
void FleetWindow::refresh()
{
    // A run reads the fleet again when it ends.
    if (m_running || m_root.isEmpty())
        return;
    reload();
    // The old index goes before 履歴 refreshes, or 履歴 would show the versions from before the change
    // until the new index arrives.
    m_history->set_index({}, nullptr);
    m_history->refresh();
    index_versions();
    // Qt stops watching a file once it is removed or replaced by a rename, so without this the
    // second edit of the list would go unseen.
    watch_root(); // a list saved whole is a new file
}

void FleetWindow::open_another_fleet()
{
    // A run works on the ROOT it was started with, and its end reloads m_root; with another fleet
    // opened meanwhile, the results would land in the wrong table.
    if (m_running || m_list->busy()) {
        plain_box(this, QMessageBox::Information, QStringLiteral("実行中です。終わってから別のフリートを開いてください。"));
        return;
    }
    // Starts in the folder that holds the current fleet, where its neighbours are likely to be,
    // and not inside the fleet itself.
    const QString start = m_root.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                                           : QFileInfo(m_root).absolutePath();
    const QString folder = QFileDialog::getExistingDirectory(
        this, QStringLiteral("フリートのフォルダー、または新しいフリートにする空のフォルダーを選ぶ"), start);
    if (!folder.isEmpty())
        open_or_make_fleet(folder);
}

// Brings what surrounds the rows up to date, so it follows each reset of the model. An invalid
// m_stopped_since means that the nights are running, and hides the banner.
void FleetWindow::show_table()
{
    m_banner->setVisible(m_stopped_since.isValid());
    if (m_stopped_since.isValid())
        m_banner->setText(QStringLiteral("毎晩のバックアップが %1 から動いていません。タスク スケジューラー（Linux では systemd の"
                                         "タイマーか crontab）を確認してください。表の状態は、最後に動いた夜のものです。")
                              .arg(m_stopped_since.toLocalTime().toString(QStringLiteral("yyyy/MM/dd HH:mm"))));
    m_count->setText(QStringLiteral("%1台").arg(m_model->rowCount()));
    // Each column as wide as what it shows, none wider than a third of the window: one long name or
    // reason leaves the address on screen.
    m_table->horizontalHeader()->setMaximumSectionSize(std::max(200, width() / 3));
    m_table->resizeColumnsToContents();
}

// Loads first and resets the model with the result, so a ROOT that cannot be read leaves the old
// rows in place under the error. Live texts from a run vanish with the old rows.
void FleetWindow::reload()
{
    try {
        m_model->reset(load_fleet(m_root, QDateTime::currentDateTime(), &m_stopped_since));
        show_table();
    } catch (const std::exception &error) {
        m_summary->setText(QStringLiteral("状態を読めません: %1").arg(QString::fromUtf8(error.what())));
    }
    if (m_template)
        count_template(); // the backups may have changed
}

// Each call takes a new number, but only one reading is under way. Three calls during a reading
// make one more: its result finds its number outdated, and the call made there reads ROOT as it is
// by then.
void FleetWindow::index_versions()
{
    const quint64 request = m_index_request.ask();
    m_history->index_pending(m_root);
    // One reading at a time: asked again meanwhile, one more follows it, rather than one per change.
    if (m_indexing)
        return;
    m_indexing = true;
    // The thread opens the history for itself and gets ROOT as a copy, so it shares nothing with
    // the window while it works. The index comes back as a shared pointer to const, which passes
    // it on without copying it.
    run_then(
        m_pool, this,
        [root = m_root] {
            std::shared_ptr<const HistoryPanel::Index> index;
            try {
                index = std::make_shared<const HistoryPanel::Index>(history::BackupHistory::open(root).versions_by_folder());
            } catch (const std::exception &) {
                // 履歴 reads each terminal's versions itself, and says why it cannot.
            }
            return std::make_pair(root, index);
        },
        [this, request](const std::pair<QString, std::shared_ptr<const HistoryPanel::Index>> &read) {
            // Has to be cleared before the test below, or the repeated index_versions() would
            // return at once and no index would come.
            m_indexing = false;
            if (!m_index_request.is_latest(request))
                return index_versions(); // ROOT has changed since: read it again
            // Without an index (it could not be read) 履歴 reads each terminal's versions itself.
            m_history->set_index(read.first, read.second);
            emit versions_indexed();
        });
}

// An invalid index, as when the filter has hidden every row, gives an empty address, which leaves
// 履歴 with no terminal to show.
void FleetWindow::show_row(const QModelIndex &current)
{
    // 履歴 follows the row the user is on; with a template chosen, it first shows what differs from it.
    const int row = current.isValid() ? m_proxy->mapToSource(current).row() : -1;
    const bool valid = row >= 0 && row < static_cast<int>(m_model->rows().size());
    m_history->show_terminal(m_root, valid ? m_model->rows()[static_cast<std::size_t>(row)].status.address : QString());
    if (valid && m_template)
        m_history->show_against(*m_template, m_template_words);
}

// The dialog is opened without a chosen version or address, since here it picks something to
// compare with and nothing is sent. The Template column is shown from the first choice on.
void FleetWindow::compare_with_template()
{
    if (m_root.isEmpty())
        return;
    auto *dialog = new ApplyDialog(this, m_root, std::nullopt, QString(), m_model->rows());
    dialog->set_purpose(QStringLiteral("テンプレートと比較"),
                        QStringLiteral("各端末の最新のバックアップと比べるテンプレートを選んでください。"),
                        QStringLiteral("比較(&M)"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        // Copied into the window's members, because the dialog deletes itself on closing while the
        // template is needed for every later count.
        m_template = dialog->source().backup;
        m_template_words = dialog->source().words;
        m_table->setColumnHidden(TerminalsModel::Template, false);
        count_template();
    });
    dialog->open();
}

// Counts on a thread how many settings of each terminal differ from the template. Called when a
// template is chosen and from every reload(), as new backups make the old counts outdated.
void FleetWindow::count_template()
{
    if (!m_template)
        return;
    // The latest request wins: a count in flight is for an earlier template or earlier backups.
    const quint64 request = m_count_request.ask();
    // The addresses are gathered here because the model belongs to the window's thread and may be
    // reset while the count is running.
    QStringList addresses;
    for (const FleetRow &row : m_model->rows())
        addresses << row.status.address;
    m_summary->setText(QStringLiteral("テンプレート（%1）と比べています…").arg(m_template_words));
    using Counted = std::pair<std::map<QString, std::pair<QString, int>>, QString>;
    run_then(
        m_pool, this,
        [root = m_root, templ = *m_template, addresses] {
            Counted counted;
            try {
                counted.first = count_against(root, templ, addresses);
            } catch (const std::exception &failure) {
                counted.second = QString::fromUtf8(failure.what());
            }
            return counted;
        },
        [this, request](const Counted &counted) {
            // Choosing template B while A is being counted leaves two answers to come. Only B's
            // has the latest number, so A's counts never reach the column, whichever ends first.
            if (!m_count_request.is_latest(request))
                return;
            const auto &[counts, error] = counted;
            m_model->set_template(counts);
            int differ = 0;
            // A count of -1 stands for a terminal that could not be counted, and 0 for one that
            // matches; neither is a difference. Counts of 3, 0, -1 and 1 give 2 terminals.
            for (const auto &[address, count] : counts)
                differ += count.second > 0 ? 1 : 0;
            m_summary->setText(error.isEmpty() ? QStringLiteral("テンプレート（%1）と違う端末: %2 台")
                                                     .arg(m_template_words, QString::number(differ))
                                               : QStringLiteral("テンプレートと比べられません: %1").arg(error));
            // 履歴 may be showing a comparison with the earlier template or earlier backups, so the
            // current row is shown again.
            show_row(m_table->currentIndex());
            emit template_counted();
        });
}

// The first selected row, or the one with the focus when none is selected, and null when there is
// neither. The pointer leads into the model's vector and holds only until its next reset.
const FleetRow *FleetWindow::selected_row() const
{
    const QModelIndexList chosen = m_table->selectionModel() ? m_table->selectionModel()->selectedRows() : QModelIndexList{};
    const QModelIndex current = chosen.isEmpty() ? m_table->currentIndex() : chosen.first();
    if (!current.isValid())
        return nullptr;
    // The table's row numbers follow the sorting and the filter, so they must be mapped back
    // before they index the model's rows.
    const int row = m_proxy->mapToSource(current).row();
    return row >= 0 && row < static_cast<int>(m_model->rows().size()) ? &m_model->rows()[static_cast<std::size_t>(row)]
                                                                       : nullptr;
}

void FleetWindow::add_terminal()
{
    if (!m_running && !m_root.isEmpty())
        m_list->add();
}

void FleetWindow::edit_terminal()
{
    if (const FleetRow *row = selected_row(); row && !m_running)
        m_list->edit(*row);
}

void FleetWindow::remove_terminal()
{
    if (!m_running)
        m_list->remove(chosen_rows());
}

// The rows in the order they have on screen, as pointers into the model's vector, which a reset
// makes invalid. Whoever needs them past a dialog or a run has to copy the addresses out.
std::vector<const FleetRow *> FleetWindow::chosen_rows() const
{
    std::vector<const FleetRow *> rows;
    if (!m_table->selectionModel())
        return rows;
    QModelIndexList chosen = m_table->selectionModel()->selectedRows();
    // The row the user is on counts as chosen when none is selected (a keyboard's way to one row).
    if (chosen.isEmpty() && m_table->currentIndex().isValid())
        chosen << m_table->currentIndex();
    // Qt gives selected rows in no set order, often the order of the clicks. Sorting by the
    // table's row makes the result the same however the selection was made.
    std::sort(chosen.begin(), chosen.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    for (const QModelIndex &index : chosen) {
        const int row = m_proxy->mapToSource(index).row();
        if (row >= 0 && row < static_cast<int>(m_model->rows().size()))
            rows.push_back(&m_model->rows()[static_cast<std::size_t>(row)]);
    }
    return rows;
}

void FleetWindow::import_list()
{
    if (!m_running && !m_root.isEmpty())
        m_list->import_list();
}

void FleetWindow::import_from(const QString &path)
{
    if (!m_running && !m_root.isEmpty())
        m_list->import_from(path);
}

// Gives the nightly set-up's folder, or else ROOT with "-report" added: D:/fleet gives
// D:/fleet-report, beside the fleet and not in it.
QString FleetWindow::report_folder() const
{
    // The nightly set-up's, when it writes one: レポートを開く then shows the same pages.
    try {
        if (const std::optional<fleet::Schedule> setup = fleet::night_setup(m_root); setup && !setup->report.isEmpty())
            return QDir::fromNativeSeparators(setup->report);
    } catch (const fleet::SetupError &) {
        // Unreadable: 今すぐバックアップ says why; the report goes beside ROOT meanwhile.
    }
    return m_root + QStringLiteral("-report");
}

void FleetWindow::show_schedule_state(const fleet::Registration &registration)
{
    m_schedule_state->setText(schedule_words(registration));
}

// Works without a readable status: `status` then keeps its empty state, and the dialog opens all
// the same, since setting a time does not depend on past nights.
void FleetWindow::edit_schedule()
{
    if (m_root.isEmpty())
        return;
    history::FleetStatus status;
    try {
        const history::BackupHistory history = history::BackupHistory::open(m_root);
        // The status is not in the working folder but on a branch of its own beside the backups'
        // branch, and it is read only up to a size limit.
        if (const std::optional<QByteArray> text = history.read_side_file(
                history::status_branch(history.branch()), QLatin1String(history::kStatusFile), history::kMaxStatusBytes))
            status = history::parse_status(*text);
    } catch (const std::exception &) {
        // A status that cannot be read: the dialog says the run has not been seen.
    }
    auto *dialog = new ScheduleDialog(this, m_root, cli_program(), status);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Bound to finished, which comes however the dialog closes. Its buttons work while it is open,
    // so the status bar has to follow even when 閉じる ends it.
    connect(dialog, &QDialog::finished, this, [this, dialog] { show_schedule_state(dialog->registration()); });
    dialog->open();
}

// The button's enabled state doubles as the mark of a report under way, and the handler at the end
// clears it on success and failure alike. set_running() leaves this button alone, so a report can
// be written during a run.
void FleetWindow::open_report()
{
    if (!m_report->isEnabled() || m_root.isEmpty())
        return; // one report at a time
    report::Settings settings;
    settings.root = m_root;
    settings.out = report_folder();
    // The table's own limit, so the same terminals count as 古い in the report and in the window.
    settings.stale_hours = kStaleHours;
    settings.title = QFileInfo(m_root).fileName();
    m_report->setEnabled(false);
    m_summary->setText(QStringLiteral("レポートを書いています…"));
    run_then(
        m_pool, this,
        [settings] {
            QString error;
            try {
                // The folder is checked before a page is written, so a refused one is reported
                // with its contents as they were.
                report::check_out(settings);
                report::write_report(settings);
            } catch (const std::exception &failure) {
                error = QString::fromUtf8(failure.what());
            }
            return error;
        },
        [this, settings](const QString &error) {
            m_report->setEnabled(true);
            const QString index = QDir(settings.out).absoluteFilePath(QStringLiteral("index.html"));
            if (!error.isEmpty()) {
                m_summary->setText(QStringLiteral("レポートを書けませんでした"));
                plain_box(this, QMessageBox::Warning, QStringLiteral("レポートを書けませんでした。\n%1").arg(error));
            } else {
                m_summary->setText(QStringLiteral("レポート: %1").arg(QDir::toNativeSeparators(index)));
                // No browser to open it with: say where it is, and offer its folder.
                if (!QDesktopServices::openUrl(QUrl::fromLocalFile(index)) &&
                    plain_box(this, QMessageBox::Information,
                              QStringLiteral("レポートを書きましたが、開くブラウザーが見つかりません。\n"
                                             "レポートは次の場所にあります:\n%1\n\nレポートのフォルダーを開きますか？")
                                  .arg(QDir::toNativeSeparators(index)),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes)
                    QDesktopServices::openUrl(QUrl::fromLocalFile(settings.out));
            }
            emit report_finished(index, error);
        });
}

// Switches the buttons only; m_running is what the slots test, since keys such as Delete and Enter
// reach them without a button. Both have to change together.
void FleetWindow::set_running(bool running)
{
    m_add->setEnabled(!running);
    m_edit->setEnabled(!running);
    m_remove->setEnabled(!running);
    m_import->setEnabled(!running);
    m_backup->setEnabled(!running);
    m_backup_chosen->setEnabled(!running);
    m_retry->setEnabled(!running);
    m_apply->setEnabled(!running);
    m_cancel->setEnabled(running);
    m_progress->setVisible(running);
}

void FleetWindow::back_up_now()
{
    back_up({});
}

// Resting terminals are dropped from the selection. When nothing is left it must stop here, as an
// empty list would mean the whole fleet to back_up().
void FleetWindow::back_up_chosen()
{
    QStringList only;
    for (const FleetRow *row : chosen_rows()) {
        if (!row->status.out_of_service)
            only << row->status.address;
    }
    if (only.isEmpty()) {
        plain_box(this, QMessageBox::Information, QStringLiteral("バックアップする端末を一覧で選んでください（休止中の端末は除きます）。"));
        return;
    }
    back_up(only);
}

// Goes by the status and not by the rows on screen, so failing terminals that the filter hides are
// tried too. The test for empty matters here as well: back_up() would take an empty list for
// everything.
void FleetWindow::back_up_failing()
{
    QStringList only;
    for (const FleetRow &row : m_model->rows()) {
        if (!row.status.out_of_service && row.status.consecutive_failures > 0)
            only << row.status.address;
    }
    if (only.isEmpty()) {
        plain_box(this, QMessageBox::Information, QStringLiteral("失敗している端末はありません。"));
        return;
    }
    back_up(only);
}

// Suggests a name beside the fleet: for D:/work/shops it is D:/work/shops-端末.csv. Saving it
// outside ROOT keeps the fleet's folder to its own entries.
void FleetWindow::export_table()
{
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("表を書き出す"),
                                                QFileInfo(m_root).absolutePath() + u'/' + QFileInfo(m_root).fileName() +
                                                    QStringLiteral("-端末.csv"),
                                                QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty())
        return;
    if (const std::optional<QString> why = export_table_to(path))
        plain_box(this, QMessageBox::Warning, QStringLiteral("表を書き出せませんでした。\n%1").arg(*why));
    else
        m_summary->setText(QStringLiteral("表を書き出しました: %1").arg(QDir::toNativeSeparators(path)));
}

// Returns why the file could not be written, or nothing on success. It shows no box itself; that
// is left to its caller.
std::optional<QString> FleetWindow::export_table_to(const QString &path) const
{
    // The table as it is shown: its visible columns, its rows in their order and filter. UTF-8 with a
    // byte-order mark, which Excel needs to read it as UTF-8.
    const auto field = [](QString text) {
        // A name or reason from outside that Excel would run as a formula stays text.
        if (!text.isEmpty() && QStringLiteral("=+-@\t\r").contains(text.front()))
            text.prepend(u'\'');
        if (text.contains(u',') || text.contains(u'"') || text.contains(u'\n') || text.contains(u'\r'))
            text = u'"' + text.replace(QStringLiteral("\""), QStringLiteral("\"\"")) + u'"';
        return text;
    };
    // The table's model is the proxy, so going through its rows gives the filter and the sorting
    // for free. Hidden columns are skipped in the heading and in the rows by the same test, which
    // keeps the two aligned.
    QAbstractItemModel *shown = m_table->model();
    QStringList lines;
    QStringList heading;
    for (int column = 0; column < shown->columnCount(); ++column) {
        if (!m_table->isColumnHidden(column))
            heading << field(shown->headerData(column, Qt::Horizontal).toString());
    }
    lines << heading.join(u',');
    for (int row = 0; row < shown->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < shown->columnCount(); ++column) {
            if (!m_table->isColumnHidden(column))
                cells << field(shown->index(row, column).data().toString());
        }
        lines << cells.join(u',');
    }
    // Lines end in CR LF, the last one too, as CSV files commonly do.
    const QByteArray bytes = "\xEF\xBB\xBF" + (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8();
    try {
        fileio::write_whole(path, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return std::nullopt;
}

// Starts a backup of the addresses in `only`, or of the whole fleet when it is empty. Everything
// the run needs is copied into `settings` here, so the thread never reads the window's members.
void FleetWindow::back_up(const QStringList &only)
{
    if (m_running || m_list->busy() || m_root.isEmpty())
        return;
    fleet::NightSettings settings;
    settings.root = m_root;
    settings.targets.file = m_root + u'/' + QLatin1String(history::kTargetsFile);
    settings.only = only;
    settings.jobs = 10;
    settings.lock_wait = kLockWait;
    settings.program = cli_program();
    // The push, the report and the hooks of the nightly set-up: the same night, whoever starts it.
    std::optional<fleet::Schedule> setup;
    // Read at each start, so a change made in the schedule dialog or by another window counts at
    // once. A damaged set-up stops the run: going on would leave out its push, report and hooks
    // without a word.
    try {
        setup = fleet::night_setup(m_root);
    } catch (const fleet::SetupError &damaged) {
        plain_box(this, QMessageBox::Warning,
                  QStringLiteral("毎晩のバックアップの設定を読めません。\n%1").arg(QString::fromUtf8(damaged.what())));
        return;
    }
    if (const std::optional<fleet::Schedule> &schedule = setup) {
        if (!schedule->push.isEmpty())
            settings.push = schedule->push;
        if (!schedule->report.isEmpty()) {
            report::Settings report;
            report.root = m_root;
            report.out = QDir::fromNativeSeparators(schedule->report);
            settings.report = report;
        }
        settings.on_failure = schedule->on_failure;
        settings.on_change = schedule->on_change;
        settings.on_new_failure = schedule->on_new_failure;
    }
    int total = 0;
    // Counts by the same rule that picks the terminals: not resting, and named in `only` unless
    // that is empty. The bar and the remaining time rest on this number.
    for (const FleetRow &row : m_model->rows())
        total += !row.status.out_of_service && (only.isEmpty() || only.contains(row.status.address)) ? 1 : 0;
    m_summary->setText(QStringLiteral("バックアップしています…"));
    start_run(total, {QStringLiteral("バックアップ中…"), QStringLiteral("成功"), QStringLiteral("バックアップ")},
              [settings](const fleet::TerminalObserver &terminals, const fleet::StopAsked &stop) {
                  RunEnd end;
                  try {
                      fleet::NightObserver observer;
                      observer.terminals = terminals;
                      const fleet::NightOutcome night = fleet::run_night(settings, observer, stop);
                      end.summary = QStringLiteral("成功 %1、失敗 %2").arg(night.terminals.ok).arg(night.terminals.failed);
                      if (night.terminals.skipped > 0)
                          end.summary += QStringLiteral("、中止 %1").arg(night.terminals.skipped);
                      if (night.version && night.version->made)
                          end.summary += QStringLiteral("。版 %1 を作りました").arg(night.version->made->short_id);
                      // Problems the night lived through, such as a failed push, go into `error`
                      // while the summary keeps its counts. run_ended() then says that the run
                      // ended but not all went well.
                      end.error = night.problems().join(u'\n');
                  } catch (const fleet::FleetBusy &held) {
                      // Caught before std::exception, so that a fleet in use by another run gets
                      // its own message and is not reported as a failure.
                      end.busy = true;
                      end.error = QString::fromUtf8(held.what());
                  } catch (const std::exception &failure) {
                      // Thrown before any terminal was asked: the list, ROOT or the report folder.
                      end.nothing_ran = true;
                      end.error = QString::fromUtf8(failure.what());
                  }
                  return end;
              });
}

// Sends chosen settings to the chosen terminals in two steps: the dialog picks the source, and a
// confirmation lists the targets. The real work starts in the accepted handler below.
void FleetWindow::apply_to_chosen()
{
    if (m_running || m_list->busy() || m_root.isEmpty())
        return;
    const std::vector<const FleetRow *> rows = chosen_rows();
    if (rows.empty()) {
        plain_box(this, QMessageBox::Information, QStringLiteral("設定を送る端末を一覧で選んでください。"));
        return;
    }
    auto *dialog = new ApplyDialog(this, m_root, m_history->chosen_version(), m_history->address(), m_model->rows());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QStringList chosen;
    for (const FleetRow *row : rows)
        chosen << row->status.address;
    dialog->set_targets(chosen);
    // Goes by the copied addresses and walks the model's rows again, since the pointers from
    // chosen_rows() may no longer hold after the time the dialog was open.
    connect(dialog, &QDialog::accepted, this, [this, dialog, chosen] {
        const ApplySource source = dialog->source();
        std::vector<fleet::Target> targets;
        QStringList listed;
        QString left_out;
        for (const FleetRow &row : m_model->rows()) {
            if (!chosen.contains(row.status.address))
                continue;
            const std::optional<ip::Endpoint> endpoint = ip::parse_endpoint(row.status.address);
            if (!endpoint)
                continue;
            const QString words = row.status.name.isEmpty()
                                      ? row.status.address
                                      : QStringLiteral("%1（%2）").arg(diagnostics::printable(row.status.name), row.status.address);
            // A terminal's last backup is what it holds already: it is not sent back to it.
            if (source.kind == ApplySource::Kind::Terminal && row.status.address == source.terminal) {
                left_out = words;
                continue;
            }
            // targets and listed grow together, so index i means the same terminal in both; the
            // failure texts below depend on it. A row whose address cannot be parsed enters
            // neither.
            targets.push_back({row.status.address, *endpoint, row.status.name, row.line, false});
            listed << words;
        }
        if (targets.empty()) {
            plain_box(this, QMessageBox::Information, QStringLiteral("送り元の端末のほかに、設定を送る端末を選んでください。"));
            return;
        }
        std::vector<std::optional<ip::settings_copy::BackupSet>> own;
        if (source.kind == ApplySource::Kind::OwnVersions) {
            // targets follows the model's order and may lack some rows, while source.own follows
            // `chosen`. With B, A chosen and A before B in the model, target 0 is A and takes
            // source.own's entry 1.
            for (const fleet::Target &target : targets)
                own.push_back(source.own.at(static_cast<std::size_t>(chosen.indexOf(target.endpoint.normalized()))));
        }
        constexpr int kListed = 15;
        // With 17 targets the box shows 15 and "…ほか 2 台", and the full list goes into the details,
        // so the box stays on the screen.
        QString list = QStringList(listed.mid(0, kListed)).join(u'\n');
        if (listed.size() > kListed)
            list += QStringLiteral("\n…ほか %1 台").arg(listed.size() - kListed);
        if (!left_out.isEmpty())
            list += QStringLiteral("\n（送り元の %1 には送りません）").arg(left_out);
        QMessageBox confirm(
            QMessageBox::Question, kTitle,
            QStringLiteral(
                "%1 の設定を、次の %2 台に送ります。端末の今の設定は置き換わります。\n\n%3\n\nよろしいですか？")
                .arg(source.words, QString::number(targets.size()), list),
            QMessageBox::Yes | QMessageBox::No, this);
        // The text holds terminal names from outside, so it is set to plain. No is the default, so
        // an Enter pressed too soon replaces no settings.
        confirm.setTextFormat(Qt::PlainText);
        confirm.setDefaultButton(QMessageBox::No);
        if (listed.size() > kListed)
            confirm.setDetailedText(listed.join(u'\n'));
        if (confirm.exec() != QMessageBox::Yes)
            return;
        const QString root = m_root;
        m_summary->setText(QStringLiteral("設定を送っています…"));
        start_run(static_cast<int>(targets.size()),
                  {QStringLiteral("反映中…"), QStringLiteral("反映しました"), QStringLiteral("反映")},
                  [root, source, targets, listed, own](const fleet::TerminalObserver &observer, const fleet::StopAsked &stop) {
                      RunEnd end;
                      // Sending leaves ROOT as it was, so the rows stay and keep their live
                      // results. This turns true below once a restored version has been recorded
                      // in the status.
                      end.reload = false;
                      const bool own_versions = source.kind == ApplySource::Kind::OwnVersions;
                      const fleet::TerminalRuns runs =
                          own_versions ? fleet::restore(targets, own, source.version->short_id, 10, std::chrono::seconds(10),
                                                        observer, stop)
                                       : fleet::apply_to_many(targets, source.backup, 10, std::chrono::seconds(10), observer, stop);
                      end.summary = QStringLiteral("%1 を反映: 成功 %2、失敗 %3")
                                        .arg(source.words, QString::number(runs.ok), QString::number(runs.failed));
                      if (runs.skipped > 0)
                          end.summary += QStringLiteral("、中止 %1").arg(runs.skipped);
                      // The results are matched to their words by index, so they must come in the
                      // order of `targets`. One without a failure that is still not ok was skipped
                      // after 中止.
                      for (std::size_t i = 0; i < runs.results.size(); ++i) {
                          const fleet::TerminalResult &result = runs.results[i];
                          if (result.word == QStringLiteral("ok"))
                              continue;
                          end.failures << QStringLiteral("%1: %2").arg(
                              listed.value(static_cast<qsizetype>(i)),
                              result.failure ? ip::describe(result.failure, &i18n::japanese())
                                             : QStringLiteral("送っていません（中止しました）"));
                      }
                      // A version sent back is recorded, so that the next night's version says so.
                      if (source.version) {
                          try {
                              const history::BackupHistory history = history::BackupHistory::open(root);
                              // record_restore gets one source per target. Own versions came from
                              // the targets themselves, so the copy stands; one version sent to
                              // many has the same terminal as its source, repeated for every
                              // target.
                              std::vector<fleet::Target> sources = targets; // each its own backup
                              if (!own_versions) {
                                  const std::optional<ip::Endpoint> from = ip::parse_endpoint(source.terminal);
                                  sources.assign(targets.size(), fleet::Target{source.terminal, *from, QString(), 0, false});
                              }
                              // Waits up to 10 seconds for ROOT's lock, five times what a click
                              // does: this is a pool thread, and the window stays usable
                              // meanwhile.
                              if (const std::optional<QString> why =
                                      fleet::record_restore(history, *source.version, sources, runs, kLockWait * 5))
                                  end.error = QStringLiteral("送った版を状態に記録できませんでした: %1").arg(*why);
                              end.reload = true;
                          } catch (const std::exception &failure) {
                              end.error = QStringLiteral("送った版を状態に記録できませんでした: %1").arg(QString::fromUtf8(failure.what()));
                          }
                      }
                      return end;
                  });
    });
    dialog->open();
}

// Runs `work` on the pool and shows its progress. Callers have already checked that no run is
// under way, and `total` is how many terminals they expect to be asked.
void FleetWindow::start_run(int total, const LiveWords &words, Work work)
{
    m_words = words;
    m_closing = false;
    m_tally = {total, 0, 0};
    m_run_clock.start();
    // A range from 0 to 0 makes Qt show a bar that moves without end, so a run of no terminals
    // gets 1.
    m_progress->setRange(0, std::max(total, 1));
    m_progress->setValue(0);
    set_running(true);

    // A new flag for every run, so the 中止 of an earlier one cannot stop this one. The run's
    // functions hold the shared pointer themselves and do not read m_stop from another thread.
    m_stop = std::make_shared<std::atomic<bool>>(false);
    const std::shared_ptr<std::atomic<bool>> stop = m_stop;
    // Everything the run tells goes to the window's thread; the window outlives the run (its
    // destructor waits for it).
    const auto to_window = [this](auto call) { QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection); };
    fleet::TerminalObserver observer;
    observer.started = [this, to_window, running = words.running](std::size_t, const fleet::Target &target) {
        to_window([this, address = target.endpoint.normalized(), running] {
            m_model->set_live(address, running, false);
            ++m_tally.started;
            show_run_progress();
        });
    };
    // Each row and the bar as each terminal ends, not in the list's order: a slow terminal holds back no row
    // after it.
    auto ended = std::make_shared<std::atomic<int>>(0);
    // Works out the words here, on the run's side, and posts only finished values, so the window
    // never reads a result that the run still owns.
    observer.ended = [this, to_window, ended, done = words.done](std::size_t, const fleet::TerminalResult &result) {
        const bool ok = result.word == QStringLiteral("ok");
        const bool skipped = result.word == QStringLiteral("skipped");
        QString text = ok ? done : skipped ? QStringLiteral("中止しました") : QStringLiteral("失敗");
        if (!ok && result.failure)
            text += QStringLiteral(": ") + ip::describe(result.failure, &i18n::japanese());
        // The count is taken as the terminal ends, but two calls may arrive the other way round.
        // If the fifth comes before the fourth, the larger value is kept and the bar does not step
        // back.
        to_window([this, address = result.address, text, failed = !ok && !skipped, count = ++*ended] {
            m_model->set_live(address, text, failed);
            m_progress->setValue(std::max(m_progress->value(), count));
            ++m_tally.ended;
            show_run_progress();
        });
    };
    // Those skipped after 中止 never started, so they end in order, here.
    observer.finished = [this, to_window](std::size_t, const fleet::TerminalResult &result, const QStringList &) {
        if (result.word != QStringLiteral("skipped"))
            return;
        to_window([this, address = result.address] { m_model->set_live(address, QStringLiteral("中止しました"), false); });
    };
    // The run asks this between its steps and ends early when it gets a text. Without a 中止 the
    // answer is empty.
    const fleet::StopAsked stop_asked = [stop]() -> std::optional<QString> {
        if (*stop)
            return QStringLiteral("interrupted");
        return std::nullopt;
    };
    // Set before the work is handed over, as run_ended() is what clears it again.
    m_running = true;
    run_then(m_pool, this, [work = std::move(work), observer, stop_asked] { return work(observer, stop_asked); },
             [this](const RunEnd &end) { run_ended(end); });
}

void FleetWindow::show_run_progress()
{
    // Terminals in flight still report after 中止, and their progress would overwrite the message
    // that cancel() put in the summary.
    if (m_stop && *m_stop)
        return; // 中止 says what it waits for
    const int left = std::max(m_tally.total - m_tally.ended, 0);
    QString text = QStringLiteral("%1中… 残り %2 台（実行中 %3 台）")
                       .arg(m_words.verb, QString::number(left), QString::number(m_tally.started - m_tally.ended));
    // Terminals run side by side: the time so far, shared out over those done, times those left.
    if (m_tally.ended > 0 && left > 0) {
        // With 3 of 9 done after 120 s, 6 are left: 120000 ms times 6, by 3, by 1000 gives 240 s.
        // Adding 59 before the division rounds up, so 240 s reads as 4 minutes and 241 s as 5.
        // Before the first terminal ends there is nothing to divide by, and no time is given.
        const qint64 seconds = m_run_clock.elapsed() * left / m_tally.ended / 1000;
        text += seconds < 60 ? QStringLiteral("、あと 1 分足らず")
                             : QStringLiteral("、あと約 %1 分").arg((seconds + 59) / 60);
    }
    m_summary->setText(text);
}

// The single end of every run, on the window's thread. The running state is cleared first, because
// what follows, the signal, a close() and the boxes, may lead back into slots that test it.
void FleetWindow::run_ended(const RunEnd &end)
{
    m_running = false;
    set_running(false);
    if (end.reload) {
        reload();
        m_history->set_index({}, nullptr); // the run may have made a version: read the folders again
        m_history->refresh();
        index_versions();
    }
    // Follows reload(), which may have put the start of a template count in the summary; the run's
    // own result is to be read first.
    m_summary->setText(end.summary.isEmpty() ? QStringLiteral("%1できませんでした").arg(m_words.verb) : end.summary);
    emit run_finished();
    // The user agreed to close while the run was on. closeEvent() now finds no run and accepts,
    // and no box about the results holds the window open.
    if (m_closing) {
        close();
        return;
    }
    // One box at most, the most telling case first: ROOT in use, then terminals that failed, then
    // a run that reached no terminal, and last a run that ended with problems beside it.
    if (end.busy) {
        plain_box(this, QMessageBox::Information,
                                 QStringLiteral("別の実行（毎晩のバックアップやもう一つのウィンドウ）がこのフリートを使っています。\n"
                                                "終わってから、もう一度「今すぐバックアップ」を押してください。何も変えていません。"));
    } else if (!end.failures.isEmpty()) {
        // The list of failures is put in by the last arg() call, so a "%1" in a terminal's name is
        // not taken for a place to fill. The first 10 are shown, and with more the details hold
        // them all.
        QMessageBox box(QMessageBox::Warning, kTitle,
                        QStringLiteral("%1できなかった端末が %2 台あります。\n\n%3")
                            .arg(m_words.verb)
                            .arg(end.failures.size())
                            .arg(QStringList(end.failures.mid(0, 10)).join(u'\n')),
                        QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        if (end.failures.size() > 10)
            box.setDetailedText(end.failures.join(u'\n'));
        // Said in the box's own plain text: Qt reads an informative text as markup when it looks like some.
        if (!end.error.isEmpty())
            box.setText(box.text() + QStringLiteral("\n\n") + end.error);
        box.exec();
    } else if (end.nothing_ran) {
        plain_box(this, QMessageBox::Warning, QStringLiteral("%1できませんでした。どの端末にも接続していません。\n%2").arg(m_words.verb, end.error));
    } else if (!end.error.isEmpty()) {
        plain_box(this, QMessageBox::Warning, QStringLiteral("%1は終わりましたが、うまくいかなかったことがあります。\n%2").arg(m_words.verb, end.error));
    }
}

// Only asks: the run sees the flag when it next checks, and run_ended() does the rest. The button
// goes grey as a second click would add nothing, and set_running() makes it ready for the next
// run.
void FleetWindow::cancel()
{
    if (!m_running)
        return;
    *m_stop = true;
    m_cancel->setEnabled(false);
    m_summary->setText(QStringLiteral("中止しています… 実行中の端末が終わるのを待っています"));
}

// During a run the window stays open until the run has ended, and the event is ignored for now.
// m_closing records the user's consent, so a second click on the close button asks nothing more.
void FleetWindow::closeEvent(QCloseEvent *event)
{
    if (m_running) {
        if (!m_closing &&
            plain_box(this, QMessageBox::Question, QStringLiteral("%1中です。中止して閉じますか？").arg(m_words.verb),
                      QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
            event->ignore();
            return;
        }
        // The run may have ended while the question was open: then the window closes now, and no later run
        // inherits the request.
        if (m_running) {
            // Closed once the run has ended cleanly: the terminals in flight finish, the rest are skipped.
            m_closing = true;
            cancel();
            event->ignore();
            return;
        }
    }
    // Reached only when the window really closes, so the stored geometry is the last one the user
    // saw.
    QSettings().setValue(QStringLiteral("fleet/geometry"), saveGeometry());
    event->accept();
}

} // namespace fleet_window
