#pragma once

// A fleet's nightly backup as the system's scheduler runs it: the time of day, where the versions are
// pushed and where the report is written. The scheduler's own entry (a Task Scheduler task on Windows, a
// systemd user timer or a crontab line elsewhere) is the one place the set-up is kept, so the window and
// the 2:00 run can never disagree, and a remote's password is written nowhere else.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTime>

#include <optional>

namespace fleet {

struct Schedule {
    QTime time{2, 0};
    QString push;   // a remote's path or URL, login and all; empty: no push
    QString report; // the report's folder; empty: no report
    QString root;   // the fleet it backs up, as read back from an entry
    // The hooks the night runs (--on-failure, --on-change, --on-new-failure); empty: none.
    QString on_failure;
    QString on_change;
    QString on_new_failure;
};

// The nightly command's arguments after the program: `backup --into ROOT --wait 600 [--push REMOTE]
// [--report DIR] [--on-failure CMD] [--on-change CMD] [--on-new-failure CMD]`.
QStringList nightly_arguments(const QString &root, const Schedule &schedule);
// The schedule that such arguments name; nothing when they are not a nightly backup of `root`'s kind.
// The time is not among them: it is the caller's to fill in.
std::optional<Schedule> schedule_of_arguments(const QStringList &arguments);

// A name for the fleet's entry in the scheduler, the same for the same folder on every run:
// "velmora-fleet-<folder>-<8 hex digits of the absolute path>", in letters a unit or task name may hold.
QString schedule_name(const QString &root);

// Windows: a command line that CommandLineToArgvW reads back as `arguments`, and its reading.
QString windows_command_line(const QStringList &arguments);
QStringList windows_arguments(const QString &command_line);

// The Task Scheduler task (the form `schtasks /Create /XML` takes): the program run daily at the time,
// once at a time, started late when the PC was off, stopped after four hours.
QString task_xml(const QString &program, const QString &root, const Schedule &schedule, const QString &description);
// The schedule that a task of ours holds; nothing for any other task.
std::optional<Schedule> schedule_of_task(const QString &xml);

// systemd: the service that runs the program once, and the timer that starts it daily at the time.
// ExecStart is quoted as systemd reads it ("%" and "$" doubled).
QString systemd_service(const QString &program, const QString &root, const Schedule &schedule, const QString &description);
QString systemd_timer(const Schedule &schedule, const QString &description);
std::optional<Schedule> schedule_of_units(const QString &service, const QString &timer);

// cron: the line for `crontab -e`, for a PC without a systemd user session.
QString crontab_line(const QString &program, const QString &root, const Schedule &schedule);

// The fleet's entry in this system's scheduler: Task Scheduler on Windows (a task of the user's own, run
// with the user's rights while the user is logged on), a systemd user timer elsewhere.
struct Registration {
    std::optional<Schedule> schedule; // as read back; none when nothing is registered
    QString where;                    // the task's or the timer's name
    QString error;                    // why the scheduler could not be asked
};
Registration registered_schedule(const QString &root);

// Whether systemd runs a manager for this user (so that a user timer can be enabled).
bool systemd_user_session();

// Registers the entry, in place of any earlier one. Returns why it could not, in the user's language.
// Without a systemd user session nothing is registered: `crontab` then gets the line to add by hand.
std::optional<QString> register_schedule(const QString &program, const QString &root, const Schedule &schedule,
                                         QString *crontab = nullptr);
std::optional<QString> unregister_schedule(const QString &root);

} // namespace fleet
