// The nightly backup as the scheduler keeps it: a Task Scheduler task, systemd units and a crontab line,
// each naming only the program and ROOT, written so that the run gets ROOT exactly (or refused where a
// form cannot carry it), read back in each state the scheduler can be in; and the set-up beside them, the
// one place a remote's password is kept, from which the night pushes.
#include "fleet/schedule.h"
#include "terminal_sim/terminal_sim.h"

#include "cli_run.h"
#include "own_scheduler.h"
#include "test_support.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

using fleet::EntryForm;
using fleet::Registration;
using fleet::Schedule;

namespace {

const QString kDescription = QStringLiteral("<nightly> & \"more\" 100%");

// What sh gets of a crontab line's command, as cron (Vixie cron and cronie) hands it over: "\%" becomes
// "%", and a "%" without a backslash ends the command (the rest is its standard input).
QString as_cron_runs(const QString &line)
{
    const QString command = line.section(u' ', 5);
    QString out;
    bool escaped = false;
    for (const QChar c : command) {
        if (escaped) {
            if (c == u'%')
                out.chop(1);
            out += c;
            escaped = false;
            continue;
        }
        if (c == u'%')
            break;
        escaped = c == u'\\';
        out += c;
    }
    return out;
}

// The text of each element of the task's action.
QMap<QString, QString> task_action(const QString &xml)
{
    QMap<QString, QString> action;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QString name = reader.name().toString();
        if (name == QStringLiteral("Command") || name == QStringLiteral("Arguments") ||
            name == QStringLiteral("WorkingDirectory"))
            action[name] = reader.readElementText();
    }
    return reader.hasError() ? QMap<QString, QString>{} : action;
}

Schedule entry(QTime time, const QString &push)
{
    Schedule schedule;
    schedule.time = time;
    schedule.push = push;
    return schedule;
}

bool executable(const QString &path, const QByteArray &script)
{
    if (!test_support::write_file(path, script))
        return false;
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QByteArray git(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("git"), arguments);
    process.waitForFinished(60000);
    return process.readAllStandardOutput().trimmed();
}

} // namespace

class TestSchedule : public QObject
{
    Q_OBJECT

private slots:
    void a_hostile_root_is_refused_or_quoted_data();
    void a_hostile_root_is_refused_or_quoted();
    void an_entry_is_named_as_its_scheduler_can_hold_it();
    void an_entry_of_someone_elses_is_not_ours();
    void the_entry_holds_no_password_and_the_night_pushes_with_it();
    void the_entry_is_read_back_in_each_state_data();
    void the_entry_is_read_back_in_each_state();
    void the_entry_is_registered_read_back_and_removed();
    void the_nightly_command_runs_the_set_up_alone_data();
    void the_nightly_command_runs_the_set_up_alone();
};

void TestSchedule::a_hostile_root_is_refused_or_quoted_data()
{
    QTest::addColumn<QString>("folder"); // ROOT, under the test's temporary folder
    QTest::addColumn<QStringList>("refused_by");
    const QStringList none;
    QTest::newRow("blanks and Japanese") << QStringLiteral("本館 フリート/夜間 バックアップ") << none;
    QTest::newRow("quotes") << QStringLiteral("it's a \"quoted\" folder/nightly") << none;
    QTest::newRow("one percent") << QStringLiteral("100% 本館/nightly") << none;
    QTest::newRow("shell and systemd characters") << QStringLiteral("$HOME `id`; a|b & c/${x}") << none;
    QTest::newRow("two percents") << QStringLiteral("%USERNAME% and %TEMP%/nightly")
                                  << QStringList{QStringLiteral("task")};
    QTest::newRow("a line break") << QStringLiteral("本館\nExecStartPre=/bin/touch hacked/nightly")
                                  << QStringList{QStringLiteral("task"), QStringLiteral("systemd"),
                                                 QStringLiteral("cron")};
    QTest::newRow("a tab") << QStringLiteral("a\tb/nightly")
                           << QStringList{QStringLiteral("task"), QStringLiteral("systemd"), QStringLiteral("cron")};
    QTest::newRow("a folder ending in a blank")
        << QStringLiteral("site /nightly") << QStringList{QStringLiteral("systemd")};
#ifndef Q_OS_WIN
    // A backslash is a name's own character here, and the separator on Windows.
    QTest::newRow("a percent after a backslash") << QStringLiteral("a\\%b/nightly") << none;
    QTest::newRow("a folder ending in a backslash")
        << QStringLiteral("site\\/nightly") << QStringList{QStringLiteral("systemd")};
#endif
}

// Each form either refuses ROOT with a reason, or hands the run ROOT back exactly: Task Scheduler's
// arguments as CommandLineToArgvW reads them, systemd's ExecStart as systemd itself reads it (the program
// lies inside ROOT, so that systemd-analyze finds it only if it read the path right) and no line more,
// and the crontab line as cron and sh run it.
void TestSchedule::a_hostile_root_is_refused_or_quoted()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, refused_by);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.path() + u'/' + folder;
    const QString program = root + QStringLiteral("/velmora-cli");
    // systemd runs no program whose name holds a quote or a backslash, which its arguments may hold: where
    // ROOT has one, the unit's program lies beside ROOT, and the unit's reading of ROOT is checked by ours.
    const bool unit_runs_no_such_program = program.contains(QRegularExpression(QStringLiteral("[\"'\\\\]")));
    if (unit_runs_no_such_program)
        QVERIFY(fleet::entry_refused(EntryForm::Systemd, program, dir.filePath(QStringLiteral("nightly"))));
    const QString unit_program = unit_runs_no_such_program ? dir.filePath(QStringLiteral("velmora-cli")) : program;
    const QStringList expected = fleet::nightly_arguments(root);
    QCOMPARE(expected.value(2), QDir::toNativeSeparators(QDir::cleanPath(root)));
    const QString working = QDir::toNativeSeparators(QFileInfo(QDir::cleanPath(root)).absolutePath());
    const QTime time(2, 35);

    const std::pair<QString, EntryForm> forms[] = {
        {QStringLiteral("task"), EntryForm::Task},
        {QStringLiteral("systemd"), EntryForm::Systemd},
        {QStringLiteral("cron"), EntryForm::Crontab},
    };
    for (const auto &[name, form] : forms) {
        const std::optional<QString> refused =
            fleet::entry_refused(form, form == EntryForm::Systemd ? unit_program : program, root);
        QVERIFY2(refused.has_value() == refused_by.contains(name),
                 qPrintable(name + u' ' + refused.value_or(QString())));
        QVERIFY(!refused || !refused->isEmpty());
    }

    if (!refused_by.contains(QStringLiteral("task"))) {
        const QString xml = fleet::task_xml(program, root, time, kDescription);
        const QMap<QString, QString> action = task_action(xml);
        QCOMPARE(action.value(QStringLiteral("Command")), QDir::toNativeSeparators(program));
        QCOMPARE(fleet::windows_arguments(action.value(QStringLiteral("Arguments"))), expected);
        QCOMPARE(action.value(QStringLiteral("WorkingDirectory")), working);
        const std::optional<Schedule> task = fleet::schedule_of_task(xml);
        QVERIFY(task);
        QCOMPARE(task->root, expected[2]);
        QCOMPARE(task->time, time);
    }
#ifndef Q_OS_WIN
    if (!refused_by.contains(QStringLiteral("cron")) || !refused_by.contains(QStringLiteral("systemd"))) {
        QVERIFY(QDir().mkpath(root));
        for (const QString &path : {program, unit_program})
            QVERIFY(executable(
                path, QStringLiteral("#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '%1'\n")
                          .arg(dir.filePath(QStringLiteral("ran")))
                          .toUtf8()));
    }
    if (!refused_by.contains(QStringLiteral("systemd"))) {
        const QString service = fleet::systemd_service(unit_program, root, kDescription);
        const QString timer = fleet::systemd_timer(time, kDescription);
        const QStringList keys{QStringLiteral("[Unit]"),
                               QStringLiteral("Description="),
                               QStringLiteral("Wants="),
                               QStringLiteral("After="),
                               QStringLiteral("[Service]"),
                               QStringLiteral("Type="),
                               QStringLiteral("WorkingDirectory="),
                               QStringLiteral("ExecStart=")};
        const QStringList lines = service.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), keys.size());
        for (qsizetype i = 0; i < keys.size(); ++i)
            QVERIFY2(lines[i].startsWith(keys[i]) && !lines[i].endsWith(u'\\'), qPrintable(lines[i]));
        const std::optional<Schedule> units = fleet::schedule_of_units(service, timer);
        QVERIFY(units);
        QCOMPARE(units->root, expected[2]);
        QCOMPARE(units->time, time);
        const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
        if (!analyze.isEmpty()) {
            const QString name = dir.filePath(fleet::unit_name(root));
            QVERIFY(test_support::write_file(name + QStringLiteral(".service"), service.toUtf8()));
            QVERIFY(test_support::write_file(name + QStringLiteral(".timer"), timer.toUtf8()));
            QProcess verify;
            verify.setProcessChannelMode(QProcess::MergedChannels);
            verify.start(analyze, {QStringLiteral("verify"), name + QStringLiteral(".timer"),
                                   name + QStringLiteral(".service")});
            QVERIFY(verify.waitForFinished(60000));
            const QString said = QString::fromLocal8Bit(verify.readAll());
            QVERIFY2(verify.exitCode() == 0 && !said.contains(fleet::unit_name(root)), qPrintable(said));
        }
    }
    if (!refused_by.contains(QStringLiteral("cron"))) {
        const QString line = fleet::crontab_line(program, root, time);
        QVERIFY2(line.startsWith(QStringLiteral("35 2 * * * ")) && !line.contains(u'\n'), qPrintable(line));
        QProcess sh;
        sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), as_cron_runs(line)});
        QVERIFY(sh.waitForFinished(30000));
        QCOMPARE(sh.exitCode(), 0);
        QStringList ran = QString::fromUtf8(test_support::read_file(dir.filePath(QStringLiteral("ran")))).split(u'\n');
        ran.removeLast(); // after the last line's end
        QCOMPARE(ran.value(0), working);
        QCOMPARE(ran.mid(1), expected);
        const std::optional<Schedule> read = fleet::schedule_of_crontab_line(line);
        QVERIFY(read);
        QCOMPARE(read->root, expected[2]);
        QCOMPARE(read->time, time);
    }
#endif
}

// Two folders never share a name, the same folder always gets the same one, and the folder's own name is
// kept where the scheduler can hold it: Japanese in a task, ASCII only in a systemd unit.
void TestSchedule::an_entry_is_named_as_its_scheduler_can_hold_it()
{
    const QString root = QDir::cleanPath(QDir::tempPath() + QStringLiteral("/本館フリート"));
    const QRegularExpression task(QStringLiteral("^velmora-fleet-本館フリート-[0-9a-f]{8}$"));
    QVERIFY2(task.match(fleet::schedule_name(root)).hasMatch(), qPrintable(fleet::schedule_name(root)));
    QVERIFY2(fleet::unit_name(root).contains(
                 QRegularExpression(QStringLiteral("^velmora-fleet-[A-Za-z0-9_.-]+-[0-9a-f]{8}$"))),
             qPrintable(fleet::unit_name(root)));
    QCOMPARE(fleet::schedule_name(root).right(8), fleet::unit_name(root).right(8));
    QVERIFY(fleet::schedule_name(QDir::tempPath() + QStringLiteral("/a:b*c?d|e"))
                .startsWith(QStringLiteral("velmora-fleet-a_b_c_d_e-")));
    QCOMPARE(fleet::schedule_name(QStringLiteral("/srv/a/nightly")),
             fleet::schedule_name(QStringLiteral("/srv/a/../a/nightly")));
    QVERIFY(fleet::schedule_name(QStringLiteral("/srv/a/nightly")) !=
            fleet::schedule_name(QStringLiteral("/srv/b/nightly")));
    QVERIFY(fleet::night_setup_file(root).endsWith(u'/' + fleet::schedule_name(root) + QStringLiteral(".json")));
}

void TestSchedule::an_entry_of_someone_elses_is_not_ours()
{
    // The recipe's task runs cmd.exe; a hand-written service runs another program or other options.
    QVERIFY(!fleet::schedule_of_task(
        QStringLiteral("<Task><Actions><Exec><Command>cmd.exe</Command><Arguments>/c backup --into x</Arguments></Exec>"
                       "</Actions></Task>")));
    QVERIFY(!fleet::schedule_of_units(
        QStringLiteral("[Service]\nExecStart=/usr/bin/velmora-cli backup --into /x --targets f.txt\n"), QString()));
    QVERIFY(!fleet::schedule_of_units(
        QStringLiteral("[Service]\nExecStart=\"/usr/bin/velmora-cli\" \"backup\" \"--into\n"), QString()));
    QVERIFY(!fleet::schedule_of_task(QStringLiteral("<Task><not closed")));
    QVERIFY(!fleet::schedule_of_crontab_line(
        QStringLiteral("0 2 * * * cd /srv && velmora-cli backup --into /srv/x | mail it")));
    QVERIFY(!fleet::schedule_of_crontab_line(QStringLiteral("@daily cd /srv && velmora-cli backup --into /srv/x")));
}

// The scheduler's entry, in each of its forms, holds no password; the set-up that holds it is the user's
// alone and nowhere in ROOT; and the night that cron starts pushes with it to a server that asks for it,
// and runs the set-up's hook.
void TestSchedule::the_entry_holds_no_password_and_the_night_pushes_with_it()
{
#ifdef Q_OS_WIN
    QSKIP("the night is run as cron runs its line; the Windows run registers a task instead");
#else
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("git")).isEmpty())
        QSKIP("python3 and git serve the central repository: not installed here");
    test_support::OwnScheduler scheduler;
    if (fleet::systemd_user_session())
        QSKIP("a systemd user session runs here: registering would enable a real timer");
    terminal_sim::TerminalSim sim;
    if (!test_support::start_at_own_address(sim, 1))
        QSKIP(test_support::kNoOwnAddress);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString srv = dir.filePath(QStringLiteral("srv"));
    const QString central = srv + QStringLiteral("/central.git");
    QProcess init;
    init.start(QStringLiteral("git"), {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("--bare"),
                                       QStringLiteral("-b"), QStringLiteral("main"), central});
    QVERIFY(init.waitForFinished(30000) && init.exitCode() == 0);
    git({QStringLiteral("-C"), central, QStringLiteral("config"), QStringLiteral("http.receivepack"),
         QStringLiteral("true")});
    const QString secret = QStringLiteral("S3cret-n1ght");
    QProcess server;
    server.start(python, {QStringLiteral(TEST_DATA_DIR "/../support/git_http_server.py"), srv,
                          QStringLiteral("--login"), QStringLiteral("velmora:") + secret});
    QVERIFY(server.waitForStarted(30000));
    const auto stop = qScopeGuard([&server] {
        server.kill();
        server.waitForFinished(30000);
    });
    QTRY_VERIFY_WITH_TIMEOUT(server.canReadLine(), 30000);
    const int port = server.readLine().trimmed().toInt();
    QVERIFY(port > 0);

    const QString root = dir.filePath(QStringLiteral("本館 nightly"));
    QVERIFY(QDir().mkpath(root));
    QVERIFY(test_support::write_file(root + QStringLiteral("/targets.txt"),
                                     (test_support::address_of(sim) + u'\n').toUtf8()));
    const QString changed = dir.filePath(QStringLiteral("changed"));
    Schedule schedule =
        entry(QTime(2, 10), QStringLiteral("http://velmora:%1@127.0.0.1:%2/central.git").arg(secret).arg(port));
    schedule.on_change = QStringLiteral("printf '%s' \"$VELMORA_VERSION\" > '%1'").arg(changed);
    const QString program = QStringLiteral(VELMORA_CLI);
    const std::optional<QString> refused = fleet::register_schedule(program, root, schedule);
    QVERIFY2(!refused, qPrintable(refused.value_or(QString())));

    const QByteArray table = scheduler.table();
    for (const QByteArray &text : {table, fleet::systemd_service(program, root, kDescription).toUtf8(),
                                   fleet::task_xml(program, root, schedule.time, kDescription).toUtf8()})
        QVERIFY2(!text.contains(secret.toUtf8()), text.constData());
    QVERIFY2(table.contains("--nightly"), table.constData());
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    const QFileInfo setup(fleet::night_setup_file(root));
    QVERIFY(setup.isFile());
    QCOMPARE(setup.permissions() & others, QFileDevice::Permissions());
    QCOMPARE(QFileInfo(setup.absolutePath()).permissions() & others, QFileDevice::Permissions());

    QProcess night;
    night.setProcessChannelMode(QProcess::MergedChannels);
    night.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), as_cron_runs(QString::fromUtf8(table).trimmed())});
    QVERIFY(night.waitForFinished(300000));
    const QByteArray said = night.readAll();
    QVERIFY2(night.exitCode() == 0, said.constData());
    const QByteArray made = git({QStringLiteral("-C"), root, QStringLiteral("rev-parse"), QStringLiteral("main")});
    QVERIFY(!made.isEmpty());
    QCOMPARE(git({QStringLiteral("--git-dir"), central, QStringLiteral("rev-parse"), QStringLiteral("main")}), made);
    QCOMPARE(test_support::read_file(changed), made);
    QVERIFY(!said.contains(secret.toUtf8()));
    for (QDirIterator file(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
         file.hasNext();)
        QVERIFY2(!test_support::read_file(file.next()).contains(secret.toUtf8()), qPrintable(file.filePath()));
#endif
}

void TestSchedule::the_entry_is_read_back_in_each_state_data()
{
    QTest::addColumn<QByteArray>("table");      // "OURS" stands for this fleet's line, "OTHER" for another fleet's
    QTest::addColumn<QByteArray>("unreadable"); // what `crontab -l` says when it fails
    QTest::addColumn<int>("state");
    const int registered = static_cast<int>(Registration::State::Registered);
    const int none = static_cast<int>(Registration::State::NotRegistered);
    const int unknown = static_cast<int>(Registration::State::Unknown);
    QTest::newRow("ours among others'") << QByteArray("# m h dom mon dow command\n0 3 * * * /usr/bin/true\nOURS\n")
                                        << QByteArray() << registered;
    QTest::newRow("another fleet's only") << QByteArray("OTHER\n0 3 * * * /usr/bin/true\n") << QByteArray() << none;
    QTest::newRow("no crontab yet") << QByteArray() << QByteArray() << none;
    QTest::newRow("crontab cannot be read")
        << QByteArray("OURS\n")
        << QByteArray("crontab: cannot open /var/spool/cron/crontabs/velmora: Permission denied") << unknown;
}

// Registered, not registered, or not known: a scheduler that cannot be read is never taken for one that
// holds nothing, and what is known (the set-up kept) is still told.
void TestSchedule::the_entry_is_read_back_in_each_state()
{
#ifdef Q_OS_WIN
    QSKIP("crontab: the Windows run reads Task Scheduler back in the_entry_is_registered_read_back_and_removed");
#else
    QFETCH(QByteArray, table);
    QFETCH(QByteArray, unreadable);
    QFETCH(int, state);
    test_support::OwnScheduler scheduler;
    if (fleet::systemd_user_session())
        QSKIP("a systemd user session runs here: the entry is a systemd timer");
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("本館フリート"));
    const QString program = QStringLiteral("/opt/velmora/bin/velmora-cli");
    const Schedule kept = entry(QTime(4, 20), QStringLiteral("https://tech:S3cret@127.0.0.9/central.git"));
    QVERIFY(!fleet::keep_night_setup(root, kept));
    if (!table.isEmpty()) {
        table.replace("OURS", fleet::crontab_line(program, root, kept.time).toUtf8());
        table.replace("OTHER", fleet::crontab_line(program, dir.filePath(QStringLiteral("別館")), kept.time).toUtf8());
        scheduler.set_table(table);
    }
    scheduler.fail_reading(unreadable);
    const Registration registration = fleet::registered_schedule(root);
    QCOMPARE(static_cast<int>(registration.state), state);
    if (registration.state == Registration::State::NotRegistered) {
        QVERIFY(!registration.schedule);
        return;
    }
    QVERIFY(registration.schedule);
    QCOMPARE(registration.schedule->time, kept.time);
    QCOMPARE(registration.schedule->push, kept.push);
    if (registration.state == Registration::State::Unknown)
        QVERIFY2(registration.error.contains(QString::fromUtf8(unreadable)), qPrintable(registration.error));
#endif
}

// With the system's own scheduler: on Windows a task registered with schtasks and read back; elsewhere the
// user's crontab (the test's own), where the line goes beside the others' and leaves them as they were.
void TestSchedule::the_entry_is_registered_read_back_and_removed()
{
    test_support::OwnScheduler scheduler;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.filePath(QStringLiteral("本館 nightly"));
    Schedule schedule = entry(QTime(2, 45), QStringLiteral("https://tech:p\"a%s@127.0.0.9/central.git"));
    schedule.report = QDir::toNativeSeparators(dir.filePath(QStringLiteral("report")));
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/velmora-cli.exe");
    QCOMPARE(fleet::registered_schedule(root).state, Registration::State::NotRegistered);
#ifdef Q_OS_WIN
    const std::optional<QString> refused = fleet::register_schedule(program, root, schedule);
    QVERIFY2(!refused, qPrintable(refused.value_or(QString())));
    const Registration registration = fleet::registered_schedule(root);
    QVERIFY(registration.where.endsWith(QStringLiteral("\\Velmora\\") + fleet::schedule_name(root)));
    // Wine's scheduler keeps a task, but neither its trigger nor its action, and prints nothing for it: there
    // the task is found where Wine keeps it, and the state is not known rather than not registered.
    QFile kept(qEnvironmentVariable("SystemRoot") + QStringLiteral("\\System32\\Tasks\\Velmora\\") +
               fleet::schedule_name(root));
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    if (wine) {
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(kept.readAll()).contains(QStringLiteral("Velmora nightly backup of ")));
        kept.close();
        QCOMPARE(registration.state, Registration::State::Unknown);
    } else {
        QCOMPARE(registration.state, Registration::State::Registered);
    }
    QVERIFY(registration.schedule);
    QCOMPARE(registration.schedule->time, schedule.time);
    QCOMPARE(registration.schedule->push, schedule.push);
    QCOMPARE(registration.schedule->report, schedule.report);
    QVERIFY(!fleet::unregister_schedule(root));
    QCOMPARE(fleet::registered_schedule(root).state, Registration::State::NotRegistered);
    if (wine)
        QVERIFY(!kept.exists());
#else
    if (fleet::systemd_user_session())
        QSKIP("a systemd user session runs here: registering would enable a real timer");
    const QByteArray others = "MAILTO=it@example.jp\n30 1 * * * /usr/local/bin/rotate-logs\n";
    scheduler.set_table(others);
    const std::optional<QString> refused = fleet::register_schedule(program, root, schedule);
    QVERIFY2(!refused, qPrintable(refused.value_or(QString())));
    QCOMPARE(scheduler.table(), others + fleet::crontab_line(program, root, schedule.time).toUtf8() + '\n');
    // Registered again at another time: one line still.
    schedule.time = QTime(3, 5);
    QVERIFY(!fleet::register_schedule(program, root, schedule));
    QCOMPARE(scheduler.table(), others + fleet::crontab_line(program, root, schedule.time).toUtf8() + '\n');
    const Registration registration = fleet::registered_schedule(root);
    QCOMPARE(registration.state, Registration::State::Registered);
    QCOMPARE(registration.where, QStringLiteral("crontab"));
    QCOMPARE(registration.schedule->time, schedule.time);
    QCOMPARE(registration.schedule->push, schedule.push);
    QCOMPARE(registration.schedule->report, schedule.report);
    QVERIFY(!fleet::unregister_schedule(root));
    QCOMPARE(scheduler.table(), others);
    QCOMPARE(fleet::registered_schedule(root).state, Registration::State::NotRegistered);
    QVERIFY(!fleet::night_setup(root));
#endif
}

void TestSchedule::the_nightly_command_runs_the_set_up_alone_data()
{
    QTest::addColumn<QStringList>("beside"); // what is given beside --nightly
    QTest::addColumn<bool>("kept");
    QTest::addColumn<QString>("said");
    QTest::newRow("a push of its own") << QStringList{QStringLiteral("--push"), QStringLiteral("/srv/other.git")}
                                       << true << QStringLiteral("give --push there");
    QTest::newRow("a hook of its own") << QStringList{QStringLiteral("--on-failure"), QStringLiteral("true")} << true
                                       << QStringLiteral("give --on-failure there");
    QTest::newRow("no set-up kept") << QStringList() << false << QStringLiteral("has no nightly set-up");
}

// --nightly runs the set-up as it is kept, or refuses before any terminal is asked: a push or a hook given
// beside it would make the night another one than the window's, and with no set-up it would push nowhere.
void TestSchedule::the_nightly_command_runs_the_set_up_alone()
{
    QFETCH(QStringList, beside);
    QFETCH(bool, kept);
    QFETCH(QString, said);
    test_support::WorkDir dir;
    test_support::OwnScheduler scheduler;
    const QString root = dir.file(QStringLiteral("nightly"));
    QVERIFY(QDir().mkpath(root));
    QVERIFY(test_support::write_file(root + QStringLiteral("/targets.txt"),
                                     test_support::refused_address().toUtf8() + '\n'));
    if (kept)
        QVERIFY(!fleet::keep_night_setup(root, entry(QTime(2, 0), QStringLiteral("/srv/central.git"))));
    const test_support::Run run = test_support::cli(
        QStringList{QStringLiteral("backup"), QStringLiteral("--into"), root, QStringLiteral("--nightly")} + beside);
    QCOMPARE(run.exit_code, 2);
    QVERIFY2(run.err.join(u'\n').contains(said), qPrintable(run.err.join(u'\n')));
    QVERIFY(!QDir(root + QStringLiteral("/.git")).exists()); // refused before the night began
}

QTEST_GUILESS_MAIN(TestSchedule)
#include "tst_schedule.moc"
