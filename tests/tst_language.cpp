// The language people are spoken to in: chosen from the user's settings as gettext reads them, or by
// VELMORA_LANG, and never changing what programs read.
#include "i18n/language.h"
#include "terminal_sim/terminal_sim.h"

#include "cli_run.h"
#include "test_support.h"

#include <QRegularExpression>
#include <QTest>

using test_support::cli;
using test_support::Run;
using test_support::WorkDir;

// Tests the choice of language at two levels. The first test hands made-up environments straight
// to chosen_language; the other two run commands through cli() and look at the words printed, then
// check that --json output does not follow the language.
class TestLanguage : public QObject
{
    Q_OBJECT

private slots:
    void chosen_from_the_environment_data();
    void chosen_from_the_environment();
    void status_speaks_the_users_language();
    void the_command_line_speaks_the_users_language_data();
    void the_command_line_speaks_the_users_language();
};

void TestLanguage::chosen_from_the_environment_data()
{
    QTest::addColumn<QStringList>("variables"); // NAME=value
    QTest::addColumn<QString>("language");
#ifndef Q_OS_WIN
    // Windows takes the user's display language when nothing is set; that is checked on a Japanese and a
    // Western Wine by the Windows build.
    QTest::newRow("nothing set") << QStringList{} << "en";
#endif
    // This row and the next stand outside the platform guards, so they hold on Windows too, where
    // the locale rows are left out.
    QTest::newRow("VELMORA_LANG over everything") << QStringList{"VELMORA_LANG=en", "LANG=ja_JP.UTF-8"} << "en";
    QTest::newRow("VELMORA_LANG=ja") << QStringList{"VELMORA_LANG=ja", "LC_ALL=C"} << "ja";
#ifndef Q_OS_WIN
    QTest::newRow("LANG") << QStringList{"LANG=ja_JP.UTF-8"} << "ja";
    // The locale is taken from LC_ALL first, then LC_MESSAGES, then LANG. Territory and encoding
    // play no part in the choice: ja_JP.eucJP in the next row gives Japanese just as ja_JP.UTF-8
    // does.
    QTest::newRow("LC_ALL before LANG") << QStringList{"LC_ALL=en_US.UTF-8", "LANG=ja_JP.UTF-8"} << "en";
    QTest::newRow("LC_MESSAGES before LANG") << QStringList{"LC_MESSAGES=ja_JP.eucJP", "LANG=de_DE.UTF-8"} << "ja";
    QTest::newRow("C") << QStringList{"LANG=C"} << "en";
    // LANGUAGE counts only beside a real locale. With POSIX or C.UTF-8 in force it is passed over,
    // and the answer stays English.
    QTest::newRow("POSIX, LANGUAGE ignored") << QStringList{"LC_ALL=POSIX", "LANGUAGE=ja"} << "en";
    QTest::newRow("C.UTF-8, LANGUAGE ignored") << QStringList{"LC_ALL=C.UTF-8", "LANGUAGE=ja"} << "en";
    QTest::newRow("LANGUAGE first") << QStringList{"LANG=en_US.UTF-8", "LANGUAGE=ja:en"} << "ja";
    // Only the first entry of LANGUAGE decides. French is not offered, so the result is English,
    // without going on to the "ja" after it or back to LANG.
    QTest::newRow("LANGUAGE over a Japanese locale") << QStringList{"LANG=ja_JP.UTF-8", "LANGUAGE=fr:ja"} << "en";
    QTest::newRow("another language") << QStringList{"LANG=fr_FR.UTF-8"} << "en";
#endif
}

void TestLanguage::chosen_from_the_environment()
{
    QFETCH(QStringList, variables);
    QFETCH(QString, language);
    // Starts empty rather than from the system's environment, so the locale of the machine running
    // the test cannot change a row's result.
    QProcessEnvironment environment;
    // What programs read is compared with a plain English run: no locale at all.
    QProcessEnvironment english = environment;
    english.insert(QStringLiteral("VELMORA_LANG"), QStringLiteral("en"));
    // The name is what stands before the first "=" and the value is everything after it, so
    // "LANG=ja_JP.UTF-8" sets LANG to ja_JP.UTF-8 and a value may itself contain "=".
    for (const QString &variable : variables)
        environment.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
    QCOMPARE(i18n::chosen_language(environment), language);
}

// status in Japanese uses the report's words; its JSON is the same bytes in either language.
void TestLanguage::status_speaks_the_users_language()
{
    WorkDir dir;
    terminal_sim::TerminalSim sim;
    sim.start();
    const QString unreached = test_support::refused_address();
    // The comment after an address becomes the terminal's name, which the status lines below show
    // in brackets. The second address has none, so its line goes straight from the address to the
    // state.
    QVERIFY(test_support::write_file(QStringLiteral("fleet.txt"),
                                     (test_support::address_of(sim) + QStringLiteral("  # 受付\n") + unreached +
                                      QStringLiteral("\n"))
                                         .toUtf8()));
    // One terminal of the two cannot be reached, and that alone makes the exit status 1. The other
    // is still backed up, so status has one good and one failing terminal to tell of.
    QCOMPARE(cli({QStringLiteral("backup"), QStringLiteral("--targets"), QStringLiteral("fleet.txt"),
                  QStringLiteral("--into"), QStringLiteral("nightly"), QStringLiteral("--timeout"), QStringLiteral("30")})
                 .exit_code,
             1);
    // Both languages read the same stored status, and only VELMORA_LANG differs between the runs.
    // It outranks the machine's locale, so the rest of the environment can stay.
    const auto status = [](const QString &language, bool json) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VELMORA_LANG"), language);
        QStringList arguments{QStringLiteral("status"), QStringLiteral("--into"), QStringLiteral("nightly")};
        if (json)
            arguments << QStringLiteral("--json");
        return cli(arguments, environment);
    };
    const Run japanese = status(QStringLiteral("ja"), false);
    // Telling of a terminal that fails is not itself a failure: without --stale, status exits 0
    // here.
    QCOMPARE(japanese.exit_code, 0);
    // The terminal never backed up comes first although it is second in fleet.txt. value(0) gives
    // an empty string when there is no such line, so a missing line fails the check instead of
    // stopping the program.
    QVERIFY2(japanese.out.value(0).startsWith(unreached + QStringLiteral(" 未バックアップ（1回失敗）、最後の成功 なし、")),
             qPrintable(japanese.out.value(0)));
    QVERIFY2(japanese.out.value(1).startsWith(test_support::address_of(sim) + QStringLiteral("（受付） 正常、最後の成功 ")),
             qPrintable(japanese.out.value(1)));
    // The summary follows the two terminals, with the counts in the order failing, never backed
    // up, stale, ok.
    QVERIFY2(japanese.out.value(2).startsWith(QStringLiteral("失敗中 0台、未バックアップ 1台、古い 0台、正常 1台（")),
             qPrintable(japanese.out.value(2)));
    const Run english = status(QStringLiteral("en"), false);
    QVERIFY2(english.out.value(0).startsWith(unreached + QStringLiteral(" never backed up (1 failure(s)); last success never; ")),
             qPrintable(english.out.value(0)));
    QCOMPARE(status(QStringLiteral("ja"), true).out, status(QStringLiteral("en"), true).out);
}

void TestLanguage::the_command_line_speaks_the_users_language_data()
{
    QTest::addColumn<QStringList>("variables"); // NAME=value, on an environment without any locale variable
    QTest::addColumn<bool>("japanese");
    QTest::newRow("VELMORA_LANG=ja") << QStringList{"VELMORA_LANG=ja"} << true;
    // Both variables are set and disagree, so this row fails if the locale wins over VELMORA_LANG.
    QTest::newRow("VELMORA_LANG=en") << QStringList{"VELMORA_LANG=en", "LANG=ja_JP.UTF-8"} << false;
#ifndef Q_OS_WIN
    QTest::newRow("LANG=ja_JP.UTF-8") << QStringList{"LANG=ja_JP.UTF-8"} << true;
    QTest::newRow("LANG=C") << QStringList{"LANG=C"} << false;
    QTest::newRow("LANGUAGE=en over LANG=ja_JP.UTF-8") << QStringList{"LANGUAGE=en", "LANG=ja_JP.UTF-8"} << false;
#endif
}

// Every kind of line a person reads comes in the chosen language: help, a refused address, a terminal that
// cannot be reached, and what status, history and diff print. JSON is the same bytes in any language.
void TestLanguage::the_command_line_speaks_the_users_language()
{
    QFETCH(QStringList, variables);
    QFETCH(bool, japanese);
    WorkDir dir;
    terminal_sim::TerminalSim sim;
    sim.start();
    const QString address = test_support::address_of(sim);
    const QString unreached = test_support::refused_address();
    QVERIFY(test_support::write_file(QStringLiteral("fleet.txt"),
                                     (address + QStringLiteral("  # 受付\n") + unreached + u'\n').toUtf8()));
    const QStringList night{QStringLiteral("backup"), QStringLiteral("--targets"), QStringLiteral("fleet.txt"),
                            QStringLiteral("--into"), QStringLiteral("nightly"), QStringLiteral("--timeout"),
                            QStringLiteral("30")};
    // Exits 1 because of the unreachable address. These two nights run in the system's own
    // environment, before any language is set up, so what they store must not depend on the row's
    // language.
    QCOMPARE(cli(night).exit_code, 1);
    // The changed volume makes the second night a new version. Without it HEAD~1 and HEAD would
    // not give diff this change to print.
    terminal_sim::Json config = sim.config();
    config["volume"] = 12;
    sim.set_config(config);
    QCOMPARE(cli(night).exit_code, 1);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // keys() returns a list of its own, so removing variables inside the loop does not disturb it.
    // What the machine sets for its language must go, or LC_ALL, for one, would override a row
    // that sets only LANG.
    for (const QString &name : environment.keys()) {
        if (name.startsWith(QStringLiteral("LC_")) || name == QStringLiteral("LANG") ||
            name == QStringLiteral("LANGUAGE") || name == QStringLiteral("VELMORA_LANG"))
            environment.remove(name);
    }
    // What programs read is compared with a plain English run: no locale at all.
    QProcessEnvironment english = environment;
    // english was copied before the row's variables go in below, so it never gets them.
    english.insert(QStringLiteral("VELMORA_LANG"), QStringLiteral("en"));
    for (const QString &variable : variables)
        environment.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
    const auto run = [&](QStringList arguments) { return cli(arguments, environment); };
    const QStringList status{QStringLiteral("status"), QStringLiteral("--into"), QStringLiteral("nightly")};
    const QStringList history{QStringLiteral("history"), QStringLiteral("--into"), QStringLiteral("nightly")};
    const QStringList diff{QStringLiteral("diff"), QStringLiteral("--into"), QStringLiteral("nightly"),
                           QStringLiteral("--at"), QStringLiteral("HEAD~1"), QStringLiteral("--against"),
                           QStringLiteral("HEAD")};
    // A single address backed up into a folder, without a history, to get the plain failure line
    // and its JSON.
    const QStringList unreachable{QStringLiteral("backup"), unreached, QStringLiteral("--dir"), QStringLiteral("one")};

    // line is what was printed; english and japanese are the parts it must contain, one of which
    // is picked by the row. They are only parts because addresses, times and the system's own
    // message vary.
    struct Expected {
        const char *what;
        Run run;
        QString line;
        QString english;
        QString japanese;
    };
    const Run help = run({QStringLiteral("--help")});
    const Run bad = run({QStringLiteral("backup"), QStringLiteral("1.2.3")});
    const Run unreached_run = run(unreachable);
    const Run status_run = run(status);
    const Run history_run = run(history);
    const Run diff_run = run(diff);
    // This is a third night, and the unreachable terminal fails again in it. It has to run after
    // status, whose expected line counts exactly 2 failures.
    QStringList pushed = night;
    pushed << QStringLiteral("--push") << QStringLiteral("central.git");
    const Run push_run = run(pushed);
    // The push message need not be the first line of its output, so it is looked up by a word in
    // it. When no line has that word the result is empty, and the check on it fails.
    const auto line_naming = [](const QStringList &lines, const QString &part) {
        for (const QString &line : lines) {
            if (line.contains(part))
                return line;
        }
        return QString();
    };
    // A refused argument exits 2, while a backup that was tried and failed exits 1.
    QCOMPARE(bad.exit_code, 2);
    QCOMPARE(unreached_run.exit_code, 1);
    const std::vector<Expected> expected{
        {"help", help, help.out.value(0), QStringLiteral("Usage: velmora-cli COMMAND"), QStringLiteral("使い方: velmora-cli コマンド")},
        {"a bad address", bad, bad.err.value(0), QStringLiteral("is not a terminal address"),
         QStringLiteral("は端末のアドレスではありません")},
        {"an unreachable terminal", unreached_run, unreached_run.out.value(0),
         unreached + QStringLiteral(" failed: cannot connect at getUIConfig: "),
         unreached + QStringLiteral(" 失敗: 接続できません（getUIConfig）: ")},
        {"status", status_run, status_run.out.value(0),
         QStringLiteral(" never backed up (2 failure(s)); last success never; failing since "),
         QStringLiteral(" 未バックアップ（2回失敗）、最後の成功 なし、")},
        {"history", history_run, history_run.out.value(0), QStringLiteral(" backup: 1 ok, 1 failed; changed "),
         QStringLiteral(" バックアップ: 成功 1、失敗 1。変更 ")},
        {"diff", diff_run, diff_run.out.value(0), QStringLiteral(": version "), QStringLiteral(": 版 ")},
        {"a push", push_run, line_naming(push_run.err, QStringLiteral("central.git")),
         QStringLiteral("cannot push to central.git: there is no repository there"),
         QStringLiteral("central.git にプッシュできません: そこにリポジトリがありません")},
    };
    for (const Expected &line : expected) {
        const QString wanted = japanese ? line.japanese : line.english;
        // The three texts go into one arg() call, which fills all places in a single pass, so a
        // "%1" inside a printed line is not taken for a place to fill.
        QVERIFY2(line.line.contains(wanted), qPrintable(QStringLiteral("%1: \"%2\" lacks \"%3\"")
                                                            .arg(QLatin1String(line.what), line.line, wanted)));
    }
    // Compares two truths: the Japanese reason must be there in a Japanese row and must be absent
    // in an English one. The failure was recorded before the row's language was set, so status has
    // to put the reason into words when it prints.
    QVERIFY2(japanese == status_run.out.value(0).contains(QStringLiteral("接続できません（getUIConfig）")),
             qPrintable(status_run.out.value(0)));

    // What programs read is the same bytes in every language, whatever the system's own messages say.
    for (QStringList arguments : {status, history, diff, unreachable}) {
        // arguments is a copy of the list, so the lists above stay as they were.
        arguments << QStringLiteral("--json");
        const Run here = run(arguments);
        const Run there = cli(arguments, english);
        // The two statuses are compared with each other and not with a fixed number, since the
        // commands differ: a failed backup, for one, exits 1.
        QCOMPARE(here.exit_code, there.exit_code);
        // How long the system took to refuse is the one thing that may differ between two runs.
        static const QRegularExpression took(QStringLiteral("after \\d+ ms"));
        // "after 3 ms" and "after 12 ms" both become "after N ms"; everything else must match to
        // the byte.
        QCOMPARE(here.out.join(u'\n').replace(took, QStringLiteral("after N ms")),
                 there.out.join(u'\n').replace(took, QStringLiteral("after N ms")));
    }
    pushed << QStringLiteral("--json");
    // With --json the push result is looked for in standard output, whereas the plain run above
    // told it on standard error. Its reason stays English even in a Japanese row.
    QVERIFY2(line_naming(run(pushed).out, QStringLiteral("\"push\"")).contains(
                 QStringLiteral("\"reason\": \"cannot push to central.git: there is no repository there\"")),
             qPrintable(run(pushed).out.join(u'\n')));
}

// The tests need no window, so they run under a QCoreApplication.
QTEST_GUILESS_MAIN(TestLanguage)
#include "tst_language.moc"
