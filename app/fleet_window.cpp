#include "fleet_window.h"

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
#include <QDesktopServices>
#include <QUrl>
#include <QDialog>
#include <QFileInfo>
#include <QShortcut>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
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

QPushButton *button(const QString &text, QWidget *parent)
{
    auto *made = new QPushButton(text, parent);
    made->setAccessibleName(QString(text).remove(QRegularExpression(QStringLiteral("\\(&.\\)|&"))));
    return made;
}

} // namespace

FleetWindow::FleetWindow(QWidget *parent) : QMainWindow(parent)
{
    // Every terminal's versions are read once and kept as the window's own; the library need not keep
    // the trees too, in each repository the window, the night and 履歴 have open.
    history::limit_object_cache(16 * 1024 * 1024);
    setWindowTitle(kTitle);
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);

    auto *tools = new QHBoxLayout;
    m_backup = button(QStringLiteral("今すぐバックアップ(&B)"), central);
    m_backup_chosen = button(QStringLiteral("選んだ端末をバックアップ(&S)"), central);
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
    auto *filter_label = new QLabel(QStringLiteral("絞り込み(&F):"), central);
    filter_label->setTextFormat(Qt::PlainText);
    m_filter = new QLineEdit(central);
    m_filter->setAccessibleName(QStringLiteral("絞り込み"));
    m_filter->setClearButtonEnabled(true);
    filter_label->setBuddy(m_filter);
    // Two rows: what is done to terminals, then the list itself and how it is looked at.
    tools->addWidget(m_backup);
    tools->addWidget(m_backup_chosen);
    tools->addWidget(m_apply);
    tools->addWidget(m_cancel);
    tools->addStretch();
    tools->addWidget(m_compare);
    tools->addWidget(m_report);
    tools->addWidget(m_schedule);
    layout->addLayout(tools);
    auto *list_tools = new QHBoxLayout;
    list_tools->addWidget(m_add);
    list_tools->addWidget(m_edit);
    list_tools->addWidget(m_remove);
    list_tools->addWidget(m_import);
    list_tools->addStretch();
    list_tools->addWidget(filter_label);
    list_tools->addWidget(m_filter);
    layout->addLayout(list_tools);

    m_model = new TerminalsModel(this);
    m_proxy = new QSortFilterProxyModel(this);
    m_proxy->setSourceModel(m_model);
    m_proxy->setSortRole(TerminalsModel::kSortRole);
    m_proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    m_proxy->setFilterKeyColumn(-1); // any column
    m_table = new QTableView(central);
    m_table->setAccessibleName(QStringLiteral("端末"));
    m_table->setModel(m_proxy);
    m_table->setSortingEnabled(true);
    m_table->sortByColumn(-1, Qt::AscendingOrder); // the model's own order: worst first
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setWordWrap(false);
    m_table->setTabKeyNavigation(false); // Tab goes on to 履歴, as in every other list
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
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
    statusBar()->addWidget(m_summary, 1);
    m_schedule_state = new QLabel(this);
    m_schedule_state->setTextFormat(Qt::PlainText);
    statusBar()->addPermanentWidget(m_schedule_state);
    statusBar()->addPermanentWidget(m_progress);

    connect(m_backup, &QPushButton::clicked, this, &FleetWindow::back_up_now);
    connect(m_backup_chosen, &QPushButton::clicked, this, &FleetWindow::back_up_chosen);
    connect(m_apply, &QPushButton::clicked, this, &FleetWindow::apply_to_chosen);
    connect(m_cancel, &QPushButton::clicked, this, &FleetWindow::cancel);
    // 履歴 follows the row the user is on.
    connect(m_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &FleetWindow::show_row);
    connect(m_filter, &QLineEdit::textChanged, m_proxy, &QSortFilterProxyModel::setFilterFixedString);
    connect(m_add, &QPushButton::clicked, this, &FleetWindow::add_terminal);
    connect(m_edit, &QPushButton::clicked, this, &FleetWindow::edit_terminal);
    connect(m_remove, &QPushButton::clicked, this, &FleetWindow::remove_terminal);
    connect(m_import, &QPushButton::clicked, this, &FleetWindow::import_list);
    connect(m_report, &QPushButton::clicked, this, &FleetWindow::open_report);
    connect(m_schedule, &QPushButton::clicked, this, &FleetWindow::edit_schedule);
    connect(m_compare, &QPushButton::clicked, this, &FleetWindow::compare_with_template);
    connect(m_table, &QTableView::activated, this, &FleetWindow::edit_terminal); // Enter, a double click
    auto *remove_key = new QShortcut(QKeySequence::Delete, m_table);
    remove_key->setContext(Qt::WidgetShortcut);
    connect(remove_key, &QShortcut::activated, this, &FleetWindow::remove_terminal);
    m_list = new ListEditor(this, kLockWait);
    connect(m_list, &ListEditor::list_changed, this, [this](const QString &summary) {
        reload();
        if (!summary.isEmpty())
            m_summary->setText(summary);
    });
    // Left to right, row by row, then the table and 履歴 below it.
    QWidget *previous = nullptr;
    for (QWidget *next : std::initializer_list<QWidget *>{m_backup, m_backup_chosen, m_apply, m_cancel, m_compare, m_report,
                                                           m_schedule, m_add, m_edit, m_remove, m_import, m_filter, m_table,
                                                           m_history->versions_view(), m_history->differences_view()}) {
        if (previous)
            setTabOrder(previous, next);
        previous = next;
    }

    resize(1100, 720);
    const QSettings settings;
    restoreGeometry(settings.value(QStringLiteral("fleet/geometry")).toByteArray());
}

FleetWindow::~FleetWindow()
{
    if (m_thread)
        *m_stop = true;
    // Each thread has ended, or ends now; the word it sent to the window is never read, so the thread is
    // this window's to delete.
    for (QThread *thread : {m_index_thread, m_compare_thread, m_thread, m_report_thread}) {
        if (thread) {
            thread->wait();
            delete thread;
        }
    }
}

bool FleetWindow::open_fleet(const QString &root)
{
    const QString previous = m_root;
    m_root = QDir(root).absolutePath();
    // Every terminal's versions are read on a thread while the table is made here: the first terminal
    // a user picks then has its versions at once.
    index_versions();
    try {
        m_model->reset(load_fleet(m_root, QDateTime::currentDateTime()));
    } catch (const std::exception &error) {
        m_root = previous;
        plain_box(this, QMessageBox::Warning,
                  QStringLiteral("フリートのフォルダー「%1」を開けません。\n%2")
                      .arg(QDir::toNativeSeparators(root), QString::fromUtf8(error.what())));
        return false;
    }
    m_list->set_root(m_root);
    setWindowTitle(QStringLiteral("%1 — %2").arg(kTitle, QDir::toNativeSeparators(m_root)));
    m_summary->setText(QStringLiteral("%1台").arg(m_model->rowCount()));
    QSettings().setValue(QStringLiteral("fleet/last"), m_root);
    show_schedule_state(fleet::registered_schedule(m_root));
    m_table->resizeColumnsToContents();
    return true;
}

bool FleetWindow::open_or_make_fleet(const QString &folder)
{
    const QString shown = QDir::toNativeSeparators(QDir(folder).absolutePath());
    try {
        history::BackupHistory::open(folder);
        return open_fleet(folder);
    } catch (const history::NotAHistory &) {
        // Not a fleet yet: made one only from a folder of its own, never from one that holds anything.
    } catch (const std::exception &) {
        return open_fleet(folder); // says why it cannot be read
    }
    const QDir dir(folder);
    if (!dir.exists() || !dir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        plain_box(this, QMessageBox::Warning,
                  QStringLiteral("「%1」はフリートのフォルダーではありません（バックアップの履歴がありません）。\n"
                                 "新しいフリートは空のフォルダーに作れます。何も変えていません。")
                      .arg(shown));
        return false;
    }
    if (plain_box(this, QMessageBox::Question,
                  QStringLiteral("空のフォルダー「%1」を新しいフリートにしますか？\n端末は「端末を追加」か「一覧を読み込む」で加えます。").arg(shown),
                  QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) != QMessageBox::Yes)
        return false;
    try {
        history::BackupHistory::open_or_create(folder);
    } catch (const std::exception &error) {
        plain_box(this, QMessageBox::Warning,
                  QStringLiteral("「%1」をフリートにできませんでした。\n%2").arg(shown, QString::fromUtf8(error.what())));
        return false;
    }
    return open_fleet(folder);
}

void FleetWindow::reload()
{
    try {
        m_model->reset(load_fleet(m_root, QDateTime::currentDateTime()));
    } catch (const std::exception &error) {
        m_summary->setText(QStringLiteral("状態を読めません: %1").arg(QString::fromUtf8(error.what())));
    }
    if (m_template)
        count_template(); // the backups may have changed
}

void FleetWindow::index_versions()
{
    if (m_index_thread) {
        m_index_again = true; // once the one under way has ended
        return;
    }
    m_index_again = false;
    m_history->index_pending(m_root);
    m_index_thread = QThread::create([this, root = m_root] {
        std::shared_ptr<const HistoryPanel::Index> index;
        try {
            index = std::make_shared<const HistoryPanel::Index>(history::BackupHistory::open(root).versions_by_folder());
        } catch (const std::exception &) {
            // 履歴 reads each terminal's versions itself, and says why it cannot.
        }
        QMetaObject::invokeMethod(this, [this, root, index] {
            m_index_thread->wait();
            delete m_index_thread;
            m_index_thread = nullptr;
            if (m_index_again) {
                index_versions();
                return;
            }
            // Without an index (it could not be read) 履歴 reads each terminal's versions itself.
            m_history->set_index(root, index);
            emit versions_indexed();
        }, Qt::QueuedConnection);
    });
    m_index_thread->start();
}

void FleetWindow::show_row(const QModelIndex &current)
{
    // 履歴 follows the row the user is on; with a template chosen, it first shows what differs from it.
    const int row = current.isValid() ? m_proxy->mapToSource(current).row() : -1;
    const bool valid = row >= 0 && row < static_cast<int>(m_model->rows().size());
    m_history->show_terminal(m_root, valid ? m_model->rows()[static_cast<std::size_t>(row)].status.address : QString());
    if (valid && m_template)
        m_history->show_against(*m_template, m_template_words);
}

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
        m_template = dialog->source().backup;
        m_template_words = dialog->source().words;
        m_table->setColumnHidden(TerminalsModel::Template, false);
        count_template();
    });
    dialog->open();
}

void FleetWindow::count_template()
{
    if (m_compare_thread || !m_template)
        return;
    QStringList addresses;
    for (const FleetRow &row : m_model->rows())
        addresses << row.status.address;
    m_summary->setText(QStringLiteral("テンプレート（%1）と比べています…").arg(m_template_words));
    m_compare_thread = QThread::create([this, root = m_root, templ = *m_template, addresses] {
        std::map<QString, std::pair<QString, int>> counts;
        QString error;
        try {
            counts = count_against(root, templ, addresses);
        } catch (const std::exception &failure) {
            error = QString::fromUtf8(failure.what());
        }
        QMetaObject::invokeMethod(this, [this, counts, error] {
            m_compare_thread->wait();
            delete m_compare_thread;
            m_compare_thread = nullptr;
            m_model->set_template(counts);
            int differ = 0;
            for (const auto &[address, count] : counts)
                differ += count.second > 0 ? 1 : 0;
            m_summary->setText(error.isEmpty()
                                   ? QStringLiteral("テンプレート（%1）と違う端末: %2 台").arg(m_template_words).arg(differ)
                                   : QStringLiteral("テンプレートと比べられません: %1").arg(error));
            show_row(m_table->currentIndex());
            emit template_counted();
        }, Qt::QueuedConnection);
    });
    m_compare_thread->start();
}

const FleetRow *FleetWindow::selected_row() const
{
    const QModelIndexList chosen = m_table->selectionModel() ? m_table->selectionModel()->selectedRows() : QModelIndexList{};
    const QModelIndex current = chosen.isEmpty() ? m_table->currentIndex() : chosen.first();
    if (!current.isValid())
        return nullptr;
    const int row = m_proxy->mapToSource(current).row();
    return row >= 0 && row < static_cast<int>(m_model->rows().size()) ? &m_model->rows()[static_cast<std::size_t>(row)]
                                                                       : nullptr;
}

void FleetWindow::add_terminal()
{
    if (!m_thread && !m_root.isEmpty())
        m_list->add();
}

void FleetWindow::edit_terminal()
{
    if (const FleetRow *row = selected_row(); row && !m_thread)
        m_list->edit(*row);
}

void FleetWindow::remove_terminal()
{
    if (!m_thread)
        m_list->remove(chosen_rows());
}

std::vector<const FleetRow *> FleetWindow::chosen_rows() const
{
    std::vector<const FleetRow *> rows;
    if (!m_table->selectionModel())
        return rows;
    QModelIndexList chosen = m_table->selectionModel()->selectedRows();
    // The row the user is on counts as chosen when none is selected (a keyboard's way to one row).
    if (chosen.isEmpty() && m_table->currentIndex().isValid())
        chosen << m_table->currentIndex();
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
    if (!m_thread && !m_root.isEmpty())
        m_list->import_list();
}

void FleetWindow::import_from(const QString &path)
{
    if (!m_thread && !m_root.isEmpty())
        m_list->import_from(path);
}

QString FleetWindow::report_folder() const
{
    // The nightly entry's, when it writes one: レポートを開く then shows the same pages.
    const fleet::Registration registration = fleet::registered_schedule(m_root);
    if (registration.schedule && !registration.schedule->report.isEmpty())
        return QDir::fromNativeSeparators(registration.schedule->report);
    return m_root + QStringLiteral("-report");
}

void FleetWindow::show_schedule_state(const fleet::Registration &registration)
{
    if (registration.schedule)
        m_schedule_state->setText(QStringLiteral("毎晩 %1 にバックアップ（次回 %2）")
                                      .arg(registration.schedule->time.toString(QStringLiteral("HH:mm")),
                                           next_run(registration.schedule->time, QDateTime::currentDateTime())
                                               .toString(QStringLiteral("MM/dd HH:mm"))));
    else
        m_schedule_state->setText(QStringLiteral("毎晩のバックアップは未登録"));
}

void FleetWindow::edit_schedule()
{
    if (m_root.isEmpty())
        return;
    history::FleetStatus status;
    try {
        const history::BackupHistory history = history::BackupHistory::open(m_root);
        if (const std::optional<QByteArray> text = history.read_side_file(
                history::status_branch(history.branch()), QLatin1String(history::kStatusFile), history::kMaxStatusBytes))
            status = history::parse_status(*text);
    } catch (const std::exception &) {
        // A status that cannot be read: the dialog says the run has not been seen.
    }
    auto *dialog = new ScheduleDialog(this, m_root, cli_program(), status);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, this, [this, dialog] { show_schedule_state(dialog->registration()); });
    dialog->open();
}

void FleetWindow::open_report()
{
    if (m_report_thread || m_root.isEmpty())
        return;
    report::Settings settings;
    settings.root = m_root;
    settings.out = report_folder();
    settings.stale_hours = kStaleHours;
    settings.title = QFileInfo(m_root).fileName();
    m_report->setEnabled(false);
    m_summary->setText(QStringLiteral("レポートを書いています…"));
    m_report_thread = QThread::create([this, settings] {
        QString error;
        try {
            report::check_out(settings);
            report::write_report(settings);
        } catch (const std::exception &failure) {
            error = QString::fromUtf8(failure.what());
        }
        QMetaObject::invokeMethod(this, [this, settings, error] {
            m_report_thread->wait();
            delete m_report_thread;
            m_report_thread = nullptr;
            m_report->setEnabled(true);
            const QString index = QDir(settings.out).absoluteFilePath(QStringLiteral("index.html"));
            if (!error.isEmpty()) {
                m_summary->setText(QStringLiteral("レポートを書けませんでした"));
                plain_box(this, QMessageBox::Warning, QStringLiteral("レポートを書けませんでした。\n%1").arg(error));
            } else {
                m_summary->setText(QStringLiteral("レポート: %1").arg(QDir::toNativeSeparators(index)));
                QDesktopServices::openUrl(QUrl::fromLocalFile(index));
            }
            emit report_finished(index, error);
        }, Qt::QueuedConnection);
    });
    m_report_thread->start();
}

void FleetWindow::set_running(bool running)
{
    m_add->setEnabled(!running);
    m_edit->setEnabled(!running);
    m_remove->setEnabled(!running);
    m_import->setEnabled(!running);
    m_backup->setEnabled(!running);
    m_backup_chosen->setEnabled(!running);
    m_apply->setEnabled(!running);
    m_cancel->setEnabled(running);
    m_progress->setVisible(running);
}

void FleetWindow::back_up_now()
{
    back_up({});
}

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

void FleetWindow::back_up(const QStringList &only)
{
    if (m_thread || m_root.isEmpty())
        return;
    fleet::NightSettings settings;
    settings.root = m_root;
    settings.targets.file = m_root + u'/' + QLatin1String(history::kTargetsFile);
    settings.only = only;
    settings.jobs = 10;
    settings.lock_wait = kLockWait;
    settings.program = cli_program();
    // The push and the report that the nightly entry runs with: the same night, whoever starts it.
    const fleet::Registration registration = fleet::registered_schedule(m_root);
    show_schedule_state(registration);
    if (const std::optional<fleet::Schedule> &schedule = registration.schedule) {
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
                      if (night.history_failed())
                          end.error = night.version && !night.version->error.isEmpty() ? night.version->error
                                      : night.version                                  ? night.version->status_error
                                                                                       : QString();
                  } catch (const fleet::FleetBusy &held) {
                      end.busy = true;
                      end.error = QString::fromUtf8(held.what());
                  } catch (const std::exception &failure) {
                      end.error = QString::fromUtf8(failure.what());
                  }
                  return end;
              });
}

void FleetWindow::apply_to_chosen()
{
    if (m_thread || m_root.isEmpty())
        return;
    const std::vector<const FleetRow *> rows = chosen_rows();
    if (rows.empty()) {
        plain_box(this, QMessageBox::Information, QStringLiteral("設定を送る端末を一覧で選んでください。"));
        return;
    }
    auto *dialog = new ApplyDialog(this, m_root, m_history->chosen_version(), m_history->address(), m_model->rows());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        const ApplySource source = dialog->source();
        std::vector<fleet::Target> targets;
        QStringList listed;
        for (const FleetRow *row : chosen_rows()) {
            const std::optional<ip::Endpoint> endpoint = ip::parse_endpoint(row->status.address);
            if (!endpoint)
                continue;
            targets.push_back({row->status.address, *endpoint, row->status.name, row->line, false});
            listed << (row->status.name.isEmpty() ? row->status.address
                                                  : QStringLiteral("%1（%2）").arg(row->status.name, row->status.address));
        }
        if (targets.empty())
            return;
        constexpr int kListed = 15;
        QString list = QStringList(listed.mid(0, kListed)).join(u'\n');
        if (listed.size() > kListed)
            list += QStringLiteral("\n…ほか %1 台").arg(listed.size() - kListed);
        QMessageBox confirm(QMessageBox::Question, kTitle,
                            QStringLiteral("%1 の設定を、次の %2 台に送ります。端末の今の設定は置き換わります。\n\n%3\n\nよろしいですか？")
                                .arg(source.words)
                                .arg(targets.size())
                                .arg(list),
                            QMessageBox::Yes | QMessageBox::No, this);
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
                  [root, source, targets, listed](const fleet::TerminalObserver &observer, const fleet::StopAsked &stop) {
                      RunEnd end;
                      end.reload = false;
                      const fleet::TerminalRuns runs =
                          fleet::apply_to_many(targets, source.backup, 10, std::chrono::seconds(10), observer, stop);
                      end.summary = QStringLiteral("%1 を反映: 成功 %2、失敗 %3").arg(source.words).arg(runs.ok).arg(runs.failed);
                      if (runs.skipped > 0)
                          end.summary += QStringLiteral("、中止 %1").arg(runs.skipped);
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
                              const std::optional<ip::Endpoint> from = ip::parse_endpoint(source.terminal);
                              const std::vector<fleet::Target> sources(
                                  targets.size(), fleet::Target{source.terminal, *from, QString(), 0, false});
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

void FleetWindow::start_run(int total, const LiveWords &words, Work work)
{
    m_words = words;
    m_progress->setRange(0, std::max(total, 1));
    m_progress->setValue(0);
    set_running(true);

    m_stop = std::make_shared<std::atomic<bool>>(false);
    const std::shared_ptr<std::atomic<bool>> stop = m_stop;
    // Everything the run tells goes to the window's thread; the window outlives the run (its
    // destructor waits for it).
    const auto to_window = [this](auto call) { QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection); };
    fleet::TerminalObserver observer;
    observer.started = [this, to_window, running = words.running](std::size_t, const fleet::Target &target) {
        to_window([this, address = target.endpoint.normalized(), running] { m_model->set_live(address, running, false); });
    };
    observer.finished = [this, to_window, done = words.done](std::size_t, const fleet::TerminalResult &result,
                                                              const QStringList &) {
        const bool ok = result.word == QStringLiteral("ok");
        const bool skipped = result.word == QStringLiteral("skipped");
        QString text = ok ? done : skipped ? QStringLiteral("中止しました") : QStringLiteral("失敗");
        if (!ok && result.failure)
            text += QStringLiteral(": ") + ip::describe(result.failure, &i18n::japanese());
        to_window([this, address = result.address, text, failed = !ok && !skipped] {
            m_model->set_live(address, text, failed);
        });
    };
    observer.progress = [this, to_window](std::size_t done) {
        to_window([this, done] { m_progress->setValue(static_cast<int>(done)); });
    };
    const fleet::StopAsked stop_asked = [stop]() -> std::optional<QString> {
        if (*stop)
            return QStringLiteral("interrupted");
        return std::nullopt;
    };
    m_thread = QThread::create([this, work = std::move(work), observer, stop_asked, to_window] {
        const RunEnd end = work(observer, stop_asked);
        to_window([this, end] { run_ended(end); });
    });
    m_thread->start();
}

void FleetWindow::run_ended(const RunEnd &end)
{
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
        m_thread = nullptr;
    }
    set_running(false);
    if (end.reload) {
        reload();
        m_history->set_index({}, nullptr); // the run may have made a version: read the folders again
        m_history->refresh();
        index_versions();
    }
    m_summary->setText(end.summary.isEmpty() ? QStringLiteral("%1できませんでした").arg(m_words.verb) : end.summary);
    emit run_finished();
    if (m_closing) {
        close();
        return;
    }
    if (end.busy) {
        plain_box(this, QMessageBox::Information,
                                 QStringLiteral("別の実行（毎晩のバックアップやもう一つのウィンドウ）がこのフリートを使っています。\n"
                                                "終わってから、もう一度「今すぐバックアップ」を押してください。何も変えていません。"));
    } else if (!end.failures.isEmpty()) {
        QMessageBox box(QMessageBox::Warning, kTitle,
                        QStringLiteral("%1できなかった端末が %2 台あります。\n\n%3")
                            .arg(m_words.verb)
                            .arg(end.failures.size())
                            .arg(QStringList(end.failures.mid(0, 10)).join(u'\n')),
                        QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        if (end.failures.size() > 10)
            box.setDetailedText(end.failures.join(u'\n'));
        if (!end.error.isEmpty())
            box.setInformativeText(end.error);
        box.exec();
    } else if (!end.error.isEmpty()) {
        plain_box(this, QMessageBox::Warning, QStringLiteral("%1は終わりましたが、うまくいかなかったことがあります。\n%2").arg(m_words.verb, end.error));
    }
}

void FleetWindow::cancel()
{
    if (!m_thread)
        return;
    *m_stop = true;
    m_cancel->setEnabled(false);
    m_summary->setText(QStringLiteral("中止しています… 実行中の端末が終わるのを待っています"));
}

void FleetWindow::closeEvent(QCloseEvent *event)
{
    if (m_thread) {
        if (!m_closing &&
            plain_box(this, QMessageBox::Question, QStringLiteral("%1中です。中止して閉じますか？").arg(m_words.verb),
                      QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
            event->ignore();
            return;
        }
        // Closed once the run has ended cleanly: the terminals in flight finish, the rest are skipped.
        m_closing = true;
        cancel();
        event->ignore();
        return;
    }
    QSettings().setValue(QStringLiteral("fleet/geometry"), saveGeometry());
    event->accept();
}

} // namespace fleet_window
