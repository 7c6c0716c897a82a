#pragma once

// 毎晩のバックアップ…: the fleet's nightly run in the system's scheduler. The time, an optional central
// repository to push to and an optional report folder; whether it is registered, when it runs next and
// how the last night went. A remote's password is shown as "***" and kept only in the user's own set-up,
// which the entry and the window both read.

#include "fleet/schedule.h"
#include "history/fleet_status.h"

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimeEdit;

namespace fleet_window {

// When a daily run at `time` next starts after `now`.
QDateTime next_run(const QTime &time, const QDateTime &now);

// The entry's state in a few words, for the window's status bar.
QString schedule_words(const fleet::Registration &registration);

class ScheduleDialog : public QDialog
{
    Q_OBJECT

public:
    // `program`: the command line's program the entry runs; `last`: the fleet's status, for the last night.
    ScheduleDialog(QWidget *parent, const QString &root, const QString &program, const history::FleetStatus &last);

    const fleet::Registration &registration() const { return m_registration; }

public slots:
    void save();
    void remove();

private:
    // `done`: what the last click did ("登録しました。"), said before the state.
    void show_registration(const QString &done = QString());

    QString m_root;
    QString m_program;
    history::FleetStatus m_last;
    fleet::Registration m_registration;
    QString m_secret_push;                 // the kept remote, password and all, while the field shows it masked
    std::optional<fleet::Schedule> m_kept; // the set-up as the dialog found or last kept it
    QLabel *m_state = nullptr;
    QTimeEdit *m_time = nullptr;
    QLineEdit *m_push = nullptr;
    QLineEdit *m_report = nullptr;
    QLabel *m_error = nullptr;
    QPlainTextEdit *m_crontab = nullptr;
    QPushButton *m_remove = nullptr;
    QPushButton *m_copy = nullptr;
    QString m_crontab_line;
};

} // namespace fleet_window
