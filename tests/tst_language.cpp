// The language people are spoken to in: chosen from the user's settings as gettext reads them, or by
// VELMORA_LANG, and never changing what programs read.
#include "i18n/language.h"
#include "terminal_sim/terminal_sim.h"

#include "cli_run.h"
#include "test_support.h"

#include <QTest>

using test_support::cli;
using test_support::Run;
using test_support::WorkDir;

class TestLanguage : public QObject
{
    Q_OBJECT

private slots:
    void chosen_from_the_environment_data();
    void chosen_from_the_environment();
    void status_speaks_the_users_language();
};

void TestLanguage::chosen_from_the_environment_data()
{
    QTest::addColumn<QStringList>("variables"); // NAME=value
    QTest::addColumn<QString>("language");
    QTest::newRow("nothing set") << QStringList{} << "en";
    QTest::newRow("VELMORA_LANG over everything") << QStringList{"VELMORA_LANG=en", "LANG=ja_JP.UTF-8"} << "en";
    QTest::newRow("VELMORA_LANG=ja") << QStringList{"VELMORA_LANG=ja", "LC_ALL=C"} << "ja";
#ifndef Q_OS_WIN
    QTest::newRow("LANG") << QStringList{"LANG=ja_JP.UTF-8"} << "ja";
    QTest::newRow("LC_ALL before LANG") << QStringList{"LC_ALL=en_US.UTF-8", "LANG=ja_JP.UTF-8"} << "en";
    QTest::newRow("LC_MESSAGES before LANG") << QStringList{"LC_MESSAGES=ja_JP.eucJP", "LANG=de_DE.UTF-8"} << "ja";
    QTest::newRow("C") << QStringList{"LANG=C"} << "en";
    QTest::newRow("POSIX, LANGUAGE ignored") << QStringList{"LC_ALL=POSIX", "LANGUAGE=ja"} << "en";
    QTest::newRow("C.UTF-8, LANGUAGE ignored") << QStringList{"LC_ALL=C.UTF-8", "LANGUAGE=ja"} << "en";
    QTest::newRow("LANGUAGE first") << QStringList{"LANG=en_US.UTF-8", "LANGUAGE=ja:en"} << "ja";
    QTest::newRow("LANGUAGE over a Japanese locale") << QStringList{"LANG=ja_JP.UTF-8", "LANGUAGE=fr:ja"} << "en";
    QTest::newRow("another language") << QStringList{"LANG=fr_FR.UTF-8"} << "en";
#endif
}

void TestLanguage::chosen_from_the_environment()
{
    QFETCH(QStringList, variables);
    QFETCH(QString, language);
    QProcessEnvironment environment;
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
    QVERIFY(test_support::write_file(QStringLiteral("fleet.txt"),
                                     (test_support::address_of(sim) + QStringLiteral("  # 受付\n") + unreached +
                                      QStringLiteral("\n"))
                                         .toUtf8()));
    QCOMPARE(cli({QStringLiteral("backup"), QStringLiteral("--targets"), QStringLiteral("fleet.txt"),
                  QStringLiteral("--into"), QStringLiteral("nightly"), QStringLiteral("--timeout"), QStringLiteral("2")})
                 .exit_code,
             1);
    const auto status = [](const QString &language, bool json) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VELMORA_LANG"), language);
        QStringList arguments{QStringLiteral("status"), QStringLiteral("--into"), QStringLiteral("nightly")};
        if (json)
            arguments << QStringLiteral("--json");
        return cli(arguments, environment);
    };
    const Run japanese = status(QStringLiteral("ja"), false);
    QCOMPARE(japanese.exit_code, 0);
    QVERIFY2(japanese.out.value(0).startsWith(unreached + QStringLiteral(" 未バックアップ、最後の成功 なし、")),
             qPrintable(japanese.out.value(0)));
    QVERIFY2(japanese.out.value(1).startsWith(test_support::address_of(sim) + QStringLiteral(" (受付) 正常、最後の成功 ")),
             qPrintable(japanese.out.value(1)));
    QVERIFY2(japanese.out.value(2).startsWith(QStringLiteral("失敗中 0台、未バックアップ 1台、古い 0台、正常 1台（")),
             qPrintable(japanese.out.value(2)));
    const Run english = status(QStringLiteral("en"), false);
    QVERIFY2(english.out.value(0).startsWith(unreached + QStringLiteral(" never backed up; last success never; ")),
             qPrintable(english.out.value(0)));
    QCOMPARE(status(QStringLiteral("ja"), true).out, status(QStringLiteral("en"), true).out);
}

QTEST_GUILESS_MAIN(TestLanguage)
#include "tst_language.moc"
