// The nightly backup as the scheduler keeps it: a Task Scheduler task, systemd units and a crontab line,
// each written so that the run gets its arguments exactly (paths with blanks and quotes, a remote whose
// password holds the characters each form treats specially) and each read back as it was written.
#include "fleet/schedule.h"

#include "test_support.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>

using fleet::Schedule;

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

} // namespace

class TestSchedule : public QObject
{
    Q_OBJECT

private slots:
    void each_form_gives_the_run_its_arguments_data();
    void each_form_gives_the_run_its_arguments();
    void an_entry_of_someone_elses_is_not_ours();
    void the_units_are_what_systemd_accepts();
    void the_crontab_line_runs_under_sh();
    void the_entry_is_registered_read_back_and_removed();
};

void TestSchedule::each_form_gives_the_run_its_arguments_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("push");
    QTest::addColumn<QString>("report");
    QTest::addColumn<QTime>("time");
    QTest::newRow("plain, no push, no report") << QStringLiteral("/srv/velmora/nightly") << QString() << QString()
                                               << QTime(2, 0);
    QTest::newRow("blanks and Japanese in the folders")
        << QStringLiteral("/home/技術者/Velmora フリート/本館") << QStringLiteral("/srv/backups/central.git")
        << QStringLiteral("/home/技術者/レポート 本館") << QTime(23, 45);
    QTest::newRow("a password with every special character")
        << QStringLiteral("/srv/a \"quoted\" folder\\") << QStringLiteral("https://tech:p%a$s\"w'o rd\\@127.0.0.1/central.git")
        << QStringLiteral("/srv/100% report/$HOME") << QTime(0, 5);
}

void TestSchedule::each_form_gives_the_run_its_arguments()
{
    QFETCH(QString, root);
    QFETCH(QString, push);
    QFETCH(QString, report);
    QFETCH(QTime, time);
    Schedule schedule = entry(time, push, report);
    schedule.on_new_failure = push.isEmpty() ? QString() : QStringLiteral("powershell -File \"mail %1.ps1\" & echo $HOME");
    const QStringList expected = fleet::nightly_arguments(root, schedule);
    QCOMPARE(expected.mid(0, 2), (QStringList{QStringLiteral("backup"), QStringLiteral("--into")}));
    QVERIFY2(QFileInfo(expected[2]).isAbsolute() && QDir::fromNativeSeparators(expected[2]).contains(QStringLiteral("/srv/")) !=
                                                        QDir::fromNativeSeparators(expected[2]).contains(QStringLiteral("/home/")),
             qPrintable(expected[2]));
    QCOMPARE(expected.mid(3, 2), (QStringList{QStringLiteral("--wait"), QStringLiteral("600")}));

    // Windows: the command line CommandLineToArgvW reads, inside the task's XML.
    QCOMPARE(fleet::windows_arguments(fleet::windows_command_line(expected)), expected);
    const QString xml = fleet::task_xml(QStringLiteral("C:\\Program Files\\Velmora\\bin\\velmora-cli.exe"), root, schedule,
                                        QStringLiteral("<nightly> & \"more\""));
    const std::optional<Schedule> task = fleet::schedule_of_task(xml);
    QVERIFY(task);
    QCOMPARE(task->push, push);
    QCOMPARE(task->report, QDir::toNativeSeparators(report));
    QCOMPARE(task->time, time);
    QCOMPARE(task->on_new_failure, schedule.on_new_failure);
    QCOMPARE(task->root, expected[2]);

    // systemd: ExecStart as systemd unquotes it.
    const QString service = fleet::systemd_service(QStringLiteral("/opt/velmora/bin/velmora-cli"), root, schedule,
                                                   QStringLiteral("Velmora 100%"));
    const QString timer = fleet::systemd_timer(schedule, QStringLiteral("Velmora"));
    QVERIFY(timer.contains(QStringLiteral("OnCalendar=*-*-* %1:00").arg(time.toString(QStringLiteral("HH:mm")))));
    const std::optional<Schedule> units = fleet::schedule_of_units(service, timer);
    QVERIFY(units);
    QCOMPARE(units->push, push);
    QCOMPARE(units->report, QDir::toNativeSeparators(report));
    QCOMPARE(units->time, time);
    QCOMPARE(units->on_new_failure, schedule.on_new_failure);
}

void TestSchedule::an_entry_of_someone_elses_is_not_ours()
{
    // The recipe's task runs cmd.exe; a hand-written service runs another program or other options.
    QVERIFY(!fleet::schedule_of_task(
        QStringLiteral("<Task><Actions><Exec><Command>cmd.exe</Command><Arguments>/c backup --into x</Arguments></Exec>"
                       "</Actions></Task>")));
    QVERIFY(!fleet::schedule_of_units(QStringLiteral("[Service]\nExecStart=/usr/bin/velmora-cli backup --into /x --targets f.txt\n"),
                                      QString()));
    QVERIFY(!fleet::schedule_of_units(QStringLiteral("[Service]\nExecStart=\"/usr/bin/velmora-cli\" \"backup\" \"--into\n"),
                                      QString()));
    QVERIFY(!fleet::schedule_of_task(QStringLiteral("<Task><not closed")));
    // Two folders never share a name; the same folder always gets the same one.
    QCOMPARE(fleet::schedule_name(QStringLiteral("/srv/a/nightly")), fleet::schedule_name(QStringLiteral("/srv/a/../a/nightly")));
    QVERIFY(fleet::schedule_name(QStringLiteral("/srv/a/nightly")) != fleet::schedule_name(QStringLiteral("/srv/b/nightly")));
    QVERIFY(fleet::schedule_name(QStringLiteral("/srv/本館 2")).contains(QRegularExpression(QStringLiteral("^velmora-fleet-[A-Za-z0-9_.-]+$"))));
}

void TestSchedule::the_units_are_what_systemd_accepts()
{
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty())
        QSKIP("systemd-analyze is not installed here");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The program must exist for systemd to accept the unit.
    const QString program = dir.filePath(QStringLiteral("velmora-cli"));
    QVERIFY(test_support::write_file(program, "#!/bin/sh\n"));
    QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const Schedule schedule = entry(QTime(2, 30), QStringLiteral("https://tech:p%a$s@127.0.0.1/c.git"), dir.filePath(QStringLiteral("100% report")));
    const QString root = dir.filePath(QStringLiteral("本館 nightly"));
    const QString name = fleet::schedule_name(root);
    QVERIFY(test_support::write_file(dir.filePath(name + QStringLiteral(".service")),
                                     fleet::systemd_service(program, root, schedule, QStringLiteral("Velmora 本館")).toUtf8()));
    QVERIFY(test_support::write_file(dir.filePath(name + QStringLiteral(".timer")),
                                     fleet::systemd_timer(schedule, QStringLiteral("Velmora 本館")).toUtf8()));
    QProcess verify;
    verify.setProcessChannelMode(QProcess::MergedChannels);
    verify.start(analyze, {QStringLiteral("verify"), dir.filePath(name + QStringLiteral(".timer")),
                           dir.filePath(name + QStringLiteral(".service"))});
    QVERIFY(verify.waitForFinished(60000));
    const QString said = QString::fromLocal8Bit(verify.readAll());
    QVERIFY2(verify.exitCode() == 0, qPrintable(said));
    QVERIFY2(!said.contains(name), qPrintable(said)); // no complaint about our units
}

// The crontab line, run by /bin/sh as cron runs it (cron first turns "\%" back into "%"): the program
// gets every argument whole.
void TestSchedule::the_crontab_line_runs_under_sh()
{
    if (QStandardPaths::findExecutable(QStringLiteral("sh")).isEmpty())
        QSKIP("no /bin/sh here");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString program = dir.filePath(QStringLiteral("it's velmora-cli"));
    const QString out = dir.filePath(QStringLiteral("arguments"));
    QVERIFY(test_support::write_file(program, QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1'\n")
                                                  .arg(out)
                                                  .toUtf8()));
    QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const Schedule schedule = entry(QTime(1, 7), QStringLiteral("https://tech:p%a$s\"w'o rd@127.0.0.1/c.git"),
                            dir.filePath(QStringLiteral("100% $HOME `report`")));
    const QString root = dir.filePath(QStringLiteral("本館's nightly"));
    const QString line = fleet::crontab_line(program, root, schedule);
    QVERIFY2(line.startsWith(QStringLiteral("7 1 * * * ")), qPrintable(line));
    QVERIFY(!line.contains(QRegularExpression(QStringLiteral("[^\\\\]%"))));
    QString command = line.mid(QStringLiteral("7 1 * * * ").size());
    command.replace(QStringLiteral("\\%"), QStringLiteral("%"));
    QProcess sh;
    sh.start(QStringLiteral("sh"), {QStringLiteral("-c"), command});
    QVERIFY(sh.waitForFinished(30000));
    QCOMPARE(sh.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(test_support::read_file(out)).split(u'\n', Qt::SkipEmptyParts),
             fleet::nightly_arguments(root, schedule));
}

// With the system's own scheduler: on Windows a task registered with schtasks and read back; elsewhere,
// without a systemd user session, nothing is written and the crontab line is offered instead.
void TestSchedule::the_entry_is_registered_read_back_and_removed()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray config_before = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    const auto restore = qScopeGuard([&] {
        config_before.isNull() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", config_before);
    });
    const QString root = dir.filePath(QStringLiteral("本館 nightly"));
    const Schedule schedule = entry(QTime(2, 45), QStringLiteral("https://tech:p\"a%s@127.0.0.9/central.git"),
                            dir.filePath(QStringLiteral("report")));
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/velmora-cli.exe");
    QVERIFY(!fleet::registered_schedule(root).schedule);
#ifdef Q_OS_WIN
    const std::optional<QString> refused = fleet::register_schedule(program, root, schedule);
    QVERIFY2(!refused, qPrintable(refused.value_or(QString())));
    const fleet::Registration registration = fleet::registered_schedule(root);
    QVERIFY(registration.where.endsWith(QStringLiteral("\\Velmora\\") + fleet::schedule_name(root)));
    // Wine's scheduler keeps a task, but neither its trigger nor its action, and cannot print one: there
    // the task is found where Wine keeps it.
    QFile kept(qEnvironmentVariable("SystemRoot") + QStringLiteral("\\System32\\Tasks\\Velmora\\") + fleet::schedule_name(root));
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    if (wine) {
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(kept.readAll()).contains(QStringLiteral("Velmora nightly backup of ")));
        kept.close();
    } else {
        QVERIFY2(registration.schedule, qPrintable(registration.error));
        QCOMPARE(registration.schedule->time, schedule.time);
        QCOMPARE(registration.schedule->push, schedule.push);
        QCOMPARE(registration.schedule->report, QDir::toNativeSeparators(schedule.report));
    }
    QVERIFY(!fleet::unregister_schedule(root));
    QVERIFY(!fleet::registered_schedule(root).schedule);
    if (wine)
        QVERIFY(!kept.exists());
#else
    if (fleet::systemd_user_session())
        QSKIP("a systemd user session runs here: registering would enable a real timer");
    QString crontab;
    const std::optional<QString> refused = fleet::register_schedule(program, root, schedule, &crontab);
    QVERIFY(refused && refused->contains(QStringLiteral("crontab -e")));
    QCOMPARE(crontab, fleet::crontab_line(program, root, schedule));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("config"))));
    QVERIFY(!fleet::registered_schedule(root).schedule);
#endif
}

QTEST_GUILESS_MAIN(TestSchedule)
#include "tst_schedule.moc"
