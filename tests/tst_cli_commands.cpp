// velmora-cli's table of commands, in process: each command's help against the options it takes, and
// the dispatch from a command's name to the command.
#include "command_line.h"
#include "command_table.h"

#include "test_support.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

using test_support::StreamCapture;
using test_support::WorkDir;

class TestCliCommands : public QObject
{
    Q_OBJECT

private slots:
    void help_names_the_options_taken_data();
    void help_names_the_options_taken();
    void unknown_command_refused_data();
    void unknown_command_refused();
    void dispatch_reaches_the_command_named_data();
    void dispatch_reaches_the_command_named();
    void dispatch_returns_the_commands_status();
    void encoding_only_where_a_list_is_read_data();
    void encoding_only_where_a_list_is_read();
    void version_needs_no_command();
};

namespace {

struct Ran {
    int status = -1;
    QStringList out;
    QStringList err;
};

Ran run(const QStringList &arguments)
{
    StreamCapture out(stdout);
    StreamCapture err(stderr);
    Ran ran;
    ran.status = cli::run_command_line(QStringList{"velmora-cli"} + arguments);
    ran.out = out.lines();
    ran.err = err.lines();
    return ran;
}

QStringList sorted(QStringList list)
{
    list.sort();
    list.removeDuplicates();
    return list;
}

} // namespace

void TestCliCommands::help_names_the_options_taken_data()
{
    QTest::addColumn<QString>("name");
    for (const cli::Command *command : cli::commands())
        QTest::newRow(command->name) << QString::fromLatin1(command->name);
}

// An option the table gives a command and its help leaves out, or the other way round, would have the
// command line checked against one list and the user told another.
void TestCliCommands::help_names_the_options_taken()
{
    QFETCH(QString, name);
    const cli::Command *command = cli::find_command(name);
    QVERIFY(command);
    QCOMPARE(QString::fromLatin1(command->name), name);

    QStringList in_help;
    const QRegularExpression option(QStringLiteral("--([a-z][a-z-]*)"));
    for (const QRegularExpressionMatch &match : option.globalMatch(QString::fromUtf8(command->help.options)))
        in_help << match.captured(1);
    QCOMPARE(sorted(command->option_names()), sorted(in_help));

    // The usage line names no option that the command does not take.
    for (const QRegularExpressionMatch &match : option.globalMatch(QString::fromUtf8(command->help.usage)))
        QVERIFY2(command->takes(match.captured(1)), qPrintable(match.captured(0)));

    // And the help as shown holds each of them.
    const QString shown = cli::help_of(*command);
    for (const QString &taken : command->option_names())
        QVERIFY2(shown.contains(QRegularExpression(QStringLiteral("--%1(?![a-z-])").arg(taken))), qPrintable(taken));
}

void TestCliCommands::unknown_command_refused_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("made up") << "frobnicate";
    QTest::newRow("capitals") << "Backup";
    QTest::newRow("a prefix") << "back";
    QTest::newRow("longer") << "backups";
    QTest::newRow("the worker") << "push-worker";
}

void TestCliCommands::unknown_command_refused()
{
    QFETCH(QString, name);
    QVERIFY(!cli::find_command(name));
    WorkDir work;
    const Ran ran = run({name, "--dir", "data"});
    QCOMPARE(ran.status, int(cli::kNothingDone));
    QCOMPARE(ran.err, QStringList{QStringLiteral("velmora-cli: unknown command \"%1\"; see --help").arg(name)});
    QCOMPARE(ran.out, QStringList{});
    QCOMPARE(QDir(work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});
}

void TestCliCommands::dispatch_reaches_the_command_named_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("said"); // what only that command says of this command line
    QTest::newRow("backup") << QStringList{"backup"} << "backup takes one address (or --targets FILE --into ROOT)";
    QTest::newRow("apply") << QStringList{"apply"} << "no terminal address given";
    QTest::newRow("diff") << QStringList{"diff"} << "diff takes one address, or --targets FILE";
    QTest::newRow("status") << QStringList{"status"} << "status needs --into ROOT, the folder of a fleet's backups";
    QTest::newRow("report") << QStringList{"report"} << "report needs --into ROOT, the folder of a fleet's backups";
    QTest::newRow("update") << QStringList{"update"} << "update needs --into CLONE, a clone of a central repository";
    QTest::newRow("history") << QStringList{"history"} << "history needs --into ROOT, the folder of a fleet's backups";
    QTest::newRow("restore") << QStringList{"restore"} << "restore needs --into ROOT, the folder of a fleet's backups";
    QTest::newRow("export") << QStringList{"export"} << "export needs --dir OUT, the backup directory to write";
    QTest::newRow("clear") << QStringList{"clear", "x"} << "clear takes no address";
    QTest::newRow("check") << QStringList{"check", "x"} << "check takes no address";
    QTest::newRow("convert") << QStringList{"convert"} << "convert takes one person list";
}

void TestCliCommands::dispatch_reaches_the_command_named()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    QVERIFY(cli::find_command(arguments.first()));
    WorkDir work;
    const Ran ran = run(arguments);
    QCOMPARE(ran.status, int(cli::kNothingDone));
    QCOMPARE(ran.err, QStringList{"velmora-cli: " + said});
}

void TestCliCommands::dispatch_returns_the_commands_status()
{
    WorkDir work;
    QVERIFY(QDir().mkdir("empty"));
    const Ran cleared = run({"clear", "--dir", "empty"});
    QCOMPARE(cleared.err, QStringList{});
    QCOMPARE(cleared.out, QStringList{"cleared empty"});
    QCOMPARE(cleared.status, int(cli::kSucceeded));

    const Ran missing = run({"status", "--into", "missing"});
    QCOMPARE(missing.status, int(cli::kNothingDone));
    QCOMPARE(missing.out, QStringList{});
    QCOMPARE(missing.err.size(), 1);
    QVERIFY2(missing.err.first().contains("\"missing\""), qPrintable(missing.err.first()));
    QVERIFY(!QFileInfo::exists("missing"));
}

void TestCliCommands::encoding_only_where_a_list_is_read_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("taken");
    for (const char *name : {"backup", "apply", "diff", "restore", "convert"})
        QTest::newRow(name) << name << true;
    for (const char *name : {"status", "report", "update", "history", "export", "clear", "check"})
        QTest::newRow(name) << name << false;
}

// A person list (convert) and a targets file have an encoding; no other input of the command line has.
void TestCliCommands::encoding_only_where_a_list_is_read()
{
    QFETCH(QString, name);
    QFETCH(bool, taken);
    WorkDir work;
    const Ran ran = run({name, "--encoding", "Shift_JIS"});
    QCOMPARE(ran.status, int(cli::kNothingDone));
    QCOMPARE(ran.err.size(), 1);
    QCOMPARE(ran.err.first().contains("--encoding names the encoding"), !taken);
}

void TestCliCommands::version_needs_no_command()
{
    const Ran ran = run({"--version"});
    QCOMPARE(ran.status, int(cli::kSucceeded));
    QCOMPARE(ran.err, QStringList{});
    QCOMPARE(ran.out.size(), 1);
    QVERIFY2(ran.out.first().startsWith("velmora-cli "), qPrintable(ran.out.first()));
}

QTEST_GUILESS_MAIN(TestCliCommands)
#include "tst_cli_commands.moc"
