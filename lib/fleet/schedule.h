#pragma once

// A fleet's nightly backup. Its set-up (where the versions are pushed, where the report is written, the
// hooks) is kept once, for ROOT, in a file of the user's own configuration folder that only the user can
// read; the scheduler's entry (a Task Scheduler task on Windows, a systemd user timer or a crontab line
// elsewhere) holds only the time, the program and ROOT: `velmora-cli backup --into ROOT --wait 600
// --nightly` reads the rest from the set-up, as the fleet window's own night does. So the two never
// disagree, and a remote's password is on no command line, in no entry and nowhere in ROOT.

#include <QString>
#include <QStringList>
#include <QTime>

#include <optional>
#include <stdexcept>

namespace fleet {

struct Schedule {
    QTime time{2, 0};
    QString push;   // a remote's path or URL, login and all; empty: no push
    QString report; // the report's folder; empty: no report
    QString root;   // the fleet's whole path, as the set-up or the entry names it
    // The hooks the night runs (--on-failure, --on-change, --on-new-failure); empty: none.
    QString on_failure;
    QString on_change;
    QString on_new_failure;
};

// A set-up file that is there but cannot be read or is not one; what() says which and why.
class SetupError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The set-up kept for ROOT: <the user's configuration folder>/velmora/nightly/<schedule_name>.json.
QString night_setup_file(const QString &root);
// The night's set-up for ROOT (push, report, hooks and time); nothing when none is kept. Throws SetupError.
std::optional<Schedule> night_setup(const QString &root);
// Keeps the set-up for ROOT, whole or not at all, readable by the user alone; why it could not, in the
// user's language.
std::optional<QString> keep_night_setup(const QString &root, const Schedule &schedule);
std::optional<QString> forget_night_setup(const QString &root);

// A remote as typed over its shown form: a user part that still reads "***" gets the kept remote's login
// back, and anything typed in its place is taken as typed. Nothing when "***" stands where no login is kept.
std::optional<QString> remote_with_kept_login(const QString &typed, const QString &kept);

// The nightly command's arguments after the program: `backup --into ROOT --wait 600 --nightly`.
QStringList nightly_arguments(const QString &root);
// The entry that such arguments make: ROOT, and the push, report and hooks that an entry made before the
// set-up was kept apart carried itself. Nothing when they are not a nightly backup of ours. The time is
// not among them: it is the caller's to fill in.
std::optional<Schedule> schedule_of_arguments(const QStringList &arguments);

// The entry's name, the same for the same folder on every run: "velmora-fleet-<folder>-<8 hex digits of
// the absolute path>". schedule_name keeps the folder's name as a task (and a file) can hold it, Japanese
// and all; a systemd unit holds ASCII letters, digits and "_.-" only.
QString schedule_name(const QString &root);
QString unit_name(const QString &root);

// The scheduler's forms of the entry, and why one of them cannot carry ROOT or the program exactly (in the
// user's language); what is not refused is quoted for the form that reads it.
enum class EntryForm { Task, Systemd, Crontab };
std::optional<QString> entry_refused(EntryForm form, const QString &program, const QString &root);

// Windows: a command line that CommandLineToArgvW reads back as `arguments`, and its reading.
QString windows_command_line(const QStringList &arguments);
QStringList windows_arguments(const QString &command_line);

// The Task Scheduler task (the form `schtasks /Create /XML` takes): the program run daily at the time,
// once at a time, started late when the PC was off, stopped after four hours.
QString task_xml(const QString &program, const QString &root, QTime time, const QString &description);
// The entry that a task of ours holds; nothing for any other task.
std::optional<Schedule> schedule_of_task(const QString &xml);

// systemd: the service that runs the program once, and the timer that starts it daily at the time.
QString systemd_service(const QString &program, const QString &root, const QString &description);
QString systemd_timer(QTime time, const QString &description);
std::optional<Schedule> schedule_of_units(const QString &service, const QString &timer);

// cron: the line of the user's crontab, run by /bin/sh in the folder above ROOT once cron has turned "\%"
// into "%"; and the entry that a line of ours holds.
QString crontab_line(const QString &program, const QString &root, QTime time);
std::optional<Schedule> schedule_of_crontab_line(const QString &line);

// The fleet's entry in this system's scheduler: Task Scheduler on Windows (a task of the user's own, run
// with the user's rights while the user is logged on); elsewhere a systemd user timer, or the user's
// crontab where no systemd user session runs.
struct Registration {
    enum class State {
        NotRegistered, // the scheduler holds no entry of ours for ROOT
        Registered,    // it does, and `schedule` is what the entry runs
        Unknown,       // the scheduler could not be asked or does not show its entry: `error` says why, and
                       // `schedule` is the set-up kept, if any
    };
    State state = State::NotRegistered;
    std::optional<Schedule> schedule;
    QString where; // the task's, the timer's or the crontab's name
    QString error;
};
Registration registered_schedule(const QString &root);

// Whether systemd runs a manager for this user (so that a user timer can be enabled).
bool systemd_user_session();

// Keeps the set-up and registers the entry, in place of any earlier one. Returns why it could not, in the
// user's language. Where neither a systemd user session nor crontab is found, the set-up is kept and
// `crontab` gets the line to add by hand.
std::optional<QString> register_schedule(const QString &program, const QString &root, const Schedule &schedule,
                                         QString *crontab = nullptr);
// Removes the entry and the set-up.
std::optional<QString> unregister_schedule(const QString &root);

} // namespace fleet
