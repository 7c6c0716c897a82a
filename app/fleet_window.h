#pragma once

// フリート管理: a site's whole fleet in one window, on the same ROOT, history and status that the nightly
// command line writes. 今すぐバックアップ runs the very night that the scheduled run does (fleet::run_night)
// on a thread of its own; the table follows it row by row, and 中止 ends it as Ctrl+C does.

#include "fleet_model.h"

#include <QMainWindow>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;
class QThread;

namespace fleet_window {

class FleetWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit FleetWindow(QWidget *parent = nullptr);
    ~FleetWindow() override;

    // Shows the fleet in ROOT; says why in a message box and returns false when it cannot be read.
    bool open_fleet(const QString &root);
    const QString &root() const { return m_root; }
    TerminalsModel &model() { return *m_model; }
    bool running() const { return m_thread != nullptr; }

public slots:
    // Backs up every terminal of the fleet's list: the night, with its version and status.
    void back_up_now();
    void cancel();
    // The fleet's list, edited in a dialog (アドレス, 名前) and written at once, whole or not at all.
    void add_terminal();
    void edit_terminal();
    void remove_terminal();

signals:
    // A run has ended and the table shows ROOT as it left it.
    void run_finished();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void reload();
    const FleetRow *selected_row() const;
    void open_terminal_dialog(const FleetRow *editing);
    // Puts `replacement` in the list's line `line` (0: a new line; empty: the line goes); the reason
    // it was refused, in Japanese, or nothing once written.
    std::optional<QString> change_list(int line, const QString &replacement);
    void set_running(bool running);
    void night_ended(const QString &summary, const QString &error, bool busy);

    QString m_root;
    TerminalsModel *m_model = nullptr;
    QSortFilterProxyModel *m_proxy = nullptr;
    QTableView *m_table = nullptr;
    QLineEdit *m_filter = nullptr;
    QPushButton *m_backup = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_add = nullptr;
    QPushButton *m_edit = nullptr;
    QPushButton *m_remove = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_summary = nullptr;
    QThread *m_thread = nullptr;
    std::shared_ptr<std::atomic<bool>> m_stop;
    bool m_closing = false;
};

} // namespace fleet_window
