#pragma once

// フリート管理: a site's whole fleet in one window, on the same ROOT, history and status that the nightly
// command line writes. 今すぐバックアップ runs the very night that the scheduled run does (fleet::run_night)
// on a thread of its own; the table follows it row by row, and 中止 ends it as Ctrl+C does.

#include "fleet/schedule.h"
#include "fleet/terminal_runs.h"
#include "fleet_model.h"
#include "run_then.h"
#include "ip/settings_copy.h"

#include <QMainWindow>
#include <QThreadPool>
#include <QDateTime>
#include <QElapsedTimer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QFileSystemWatcher;
class QLabel;
class QTimer;
class QSplitter;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;

namespace fleet_window {

class HistoryPanel;
class ListEditor;

class FleetWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit FleetWindow(QWidget *parent = nullptr);
    ~FleetWindow() override;

    // Shows the fleet in ROOT; says why in a message box and returns false when it cannot be read.
    bool open_fleet(const QString &root);
    // Opens the fleet in `folder`; an empty folder becomes a new fleet once the user agrees, and any other
    // folder that holds no fleet is refused and left as it is.
    bool open_or_make_fleet(const QString &folder);
    const QString &root() const { return m_root; }
    TerminalsModel &model() { return *m_model; }
    bool running() const { return m_running; }
    HistoryPanel &history() { return *m_history; }
    // The table as shown, written to `path`: why it could not be, or nothing.
    std::optional<QString> export_table_to(const QString &path) const;

public slots:
    // Backs up every terminal of the fleet's list: the night, with its version and status.
    void back_up_now();
    // The same night for the chosen rows only; the others' records stay as they were.
    void back_up_chosen();
    // 失敗した端末をもう一度: the same night for the terminals whose last try failed.
    void back_up_failing();
    // 表を書き出す…: the table as shown, as a CSV file that Excel opens.
    void export_table();
    // 反映…: settings from a version, a terminal or a folder to the chosen rows, after a confirmation.
    void apply_to_chosen();
    void cancel();
    // The fleet's list, edited in a dialog (アドレス, 名前) and written whole under ROOT's lock, each
    // change a version of its own; 削除 takes every chosen row at once.
    void add_terminal();
    void edit_terminal();
    void remove_terminal();
    // 一覧を読み込む…: terminals from a text or CSV file added to the list, after a confirmation.
    void import_list();
    void import_from(const QString &path);
    // レポートを開く: writes the fleet's report beside ROOT and opens it in the default browser.
    void open_report();
    // 毎晩のバックアップ…: the fleet's entry in the system's scheduler.
    void edit_schedule();
    // テンプレートと比較…: a column of each terminal's differences from a terminal's backup or a folder.
    void compare_with_template();
    // F5, and whenever the fleet's files have changed and settled: the table and 履歴 read again.
    void refresh();
    // フリートを開く…: another fleet's folder, or an empty one for a new fleet.
    void open_another_fleet();

signals:
    // A run has ended and the table shows ROOT as it left it.
    void run_finished();
    // The report has been written (or could not be: `error` says why).
    void report_finished(const QString &index, const QString &error);
    // テンプレートと比較 has counted every terminal.
    void template_counted();
    // 履歴 has every terminal's versions at hand.
    void versions_indexed();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void reload();
    void watch_root();
    // A fleet whose list is kept outside ROOT: its recorded terminals are shown; offers to keep them as ROOT's list.
    void offer_list_into_root();
    // The count and the columns fitted to the rows the table now holds.
    void show_table();
    QString report_folder() const;
    void show_schedule_state(const fleet::Registration &registration);
    void count_template();
    // Reads every terminal's versions at once on a thread, for 履歴 (after opening and after a run).
    void index_versions();
    void show_row(const QModelIndex &current);
    const FleetRow *selected_row() const;
    std::vector<const FleetRow *> chosen_rows() const;
    void back_up(const QStringList &only);
    void set_running(bool running);

    // How a run on its thread ended, for the window to say.
    struct RunEnd {
        QString summary;
        QString error;   // a step that went wrong, said in a box
        bool busy = false; // another run held ROOT: nothing was done
        bool nothing_ran = false; // the list, ROOT or the report folder could not be used: no terminal was asked
        QStringList failures; // "名前（アドレス）: why", one per terminal that failed
        bool reload = true;   // the status changed: the table is read again
    };
    struct LiveWords {
        QString running; // "バックアップ中…"
        QString done;    // "成功"
        QString verb;    // "バックアップ" for the boxes
    };
    using Work = std::function<RunEnd(const fleet::TerminalObserver &, const fleet::StopAsked &)>;
    // Runs `work` on a thread of its own, each terminal's progress in its row and the bar counting `total`.
    void start_run(int total, const LiveWords &words, Work work);
    void run_ended(const RunEnd &end);
    // 残り N 台（実行中 M 台）, and an estimate of the time left, while a run goes on.
    void show_run_progress();
    struct Tally {
        int total = 0;
        int started = 0;
        int ended = 0;
    } m_tally;
    QElapsedTimer m_run_clock;

    QString m_root;
    TerminalsModel *m_model = nullptr;
    QSortFilterProxyModel *m_proxy = nullptr;
    QTableView *m_table = nullptr;
    HistoryPanel *m_history = nullptr;
    ListEditor *m_list = nullptr;
    QLineEdit *m_filter = nullptr;
    QPushButton *m_backup = nullptr;
    QPushButton *m_backup_chosen = nullptr;
    QPushButton *m_retry = nullptr;
    QPushButton *m_export = nullptr;
    QPushButton *m_apply = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_add = nullptr;
    QPushButton *m_edit = nullptr;
    QPushButton *m_remove = nullptr;
    QPushButton *m_import = nullptr;
    QPushButton *m_report = nullptr;
    QPushButton *m_schedule = nullptr;
    QPushButton *m_compare = nullptr;
    QPushButton *m_open = nullptr;
    QFileSystemWatcher *m_watcher = nullptr;
    QTimer *m_settle = nullptr;
    LatestRequest m_count_request;
    LatestRequest m_index_request;
    bool m_indexing = false;
    std::optional<ip::settings_copy::BackupSet> m_template;
    QString m_template_words;
    QLabel *m_schedule_state = nullptr;

    QProgressBar *m_progress = nullptr;
    QLabel *m_summary = nullptr;
    QLabel *m_count = nullptr; // the table's terminals, always as it now holds them
    QLabel *m_banner = nullptr;
    QDateTime m_stopped_since; // the last night of a nightly run that has stopped; invalid while it runs
    bool m_running = false; // a run (a night, an apply) is under way
    // Where the window's work runs, its own so that it never waits behind other work, and waited for when
    // the window goes.
    QThreadPool m_pool;
    std::shared_ptr<std::atomic<bool>> m_stop;
    bool m_closing = false;
    LiveWords m_words;
};

} // namespace fleet_window
