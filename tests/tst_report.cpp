// The fleet's report as a nightly run and a person at a console write it: the folder it replaces, two
// reports at once, and a shared folder where another user was first.
#include "terminal_sim/terminal_sim.h"

#include "cli_run.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <memory>
#include <vector>

#ifdef Q_OS_LINUX
#include <sys/stat.h>
#include <unistd.h>
#endif

using terminal_sim::TerminalSim;
using test_support::address_of;
using test_support::cli;
using test_support::directory_contents;
using test_support::Run;
using test_support::WorkDir;

namespace {

// A fleet of `count` stand-ins in "nightly", one night backed up; fleet.txt lists them.
struct Fleet {
    std::vector<std::unique_ptr<TerminalSim>> terminals;

    explicit Fleet(int count, const QString &root = QStringLiteral("nightly"))
    {
        QByteArray list;
        for (int i = 0; i < count; ++i) {
            terminals.push_back(std::make_unique<TerminalSim>());
            terminals.back()->start();
            list += address_of(*terminals.back()).toUtf8() + "  # 端末" + QByteArray::number(i) + '\n';
        }
        test_support::write_file(QStringLiteral("fleet.txt"), list);
        night(root);
    }

    static Run night(const QString &root = QStringLiteral("nightly"))
    {
        return cli({QStringLiteral("backup"), QStringLiteral("--targets"), QStringLiteral("fleet.txt"),
                    QStringLiteral("--into"), root});
    }
};

QStringList report_pages(const QString &out)
{
    QStringList pages = QDir(out + QStringLiteral("/t")).entryList(QDir::Files);
    pages.sort();
    return pages;
}

// What a report writes beside its folder for a moment: none of it may stay.
QStringList leftovers_beside(const QString &out)
{
    const QFileInfo info(out);
    return QDir(info.absolutePath()).entryList({info.fileName() + QStringLiteral(".*")},
                                               QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

class TestReport : public QObject
{
    Q_OBJECT

private slots:
    void folders_that_are_not_a_report_are_refused_data();
    void folders_that_are_not_a_report_are_refused();
    void a_report_replaces_only_a_report();
    void reports_at_once_on_one_folder();
    void another_users_folders_are_never_written_through();
    void a_logo_that_is_not_a_picture_is_told_in_words();
    void many_changes_show_their_first_and_a_count();
    void a_terminal_that_came_back_says_when();
    void a_night_rewrites_only_what_it_changed();
};

void TestReport::folders_that_are_not_a_report_are_refused_data()
{
    QTest::addColumn<QString>("out");
    QTest::newRow("the fleet's folder") << QStringLiteral("nightly");
    QTest::newRow("inside it") << QStringLiteral("nightly/report");
    QTest::newRow("the working folder") << QStringLiteral("<cwd>");
    QTest::newRow("above it") << QStringLiteral("<cwd>/..");
    QTest::newRow("the home folder") << QStringLiteral("house");
    QTest::newRow("a folder of notes") << QStringLiteral("notes");
    QTest::newRow("a report with notes added") << QStringLiteral("annotated");
    QTest::newRow("a link to a report") << QStringLiteral("link");
    QTest::newRow("a file") << QStringLiteral("fleet.txt");
}

// Nothing that is not a report this tool wrote is replaced, by `report` or by a night's --report, and
// the night does not start.
void TestReport::folders_that_are_not_a_report_are_refused()
{
    QFETCH(QString, out);
#ifdef Q_OS_WIN
    if (out == QStringLiteral("house"))
        QSKIP("Windows takes the home folder from the user's account, which a test cannot point elsewhere");
#endif
    WorkDir dir;
    Fleet fleet(1);
    out.replace(QStringLiteral("<cwd>"), dir.path());
    QVERIFY(QDir().mkpath(QStringLiteral("house/.config")));
    QVERIFY(QDir().mkpath(QStringLiteral("notes")));
    QVERIFY(test_support::write_file(QStringLiteral("notes/今日.txt"), "大事なメモ"));
    QCOMPARE(cli({QStringLiteral("report"), QStringLiteral("--into"), QStringLiteral("nightly"), QStringLiteral("--out"),
                  QStringLiteral("report")})
                 .exit_code,
             0);
    QCOMPARE(cli({QStringLiteral("report"), QStringLiteral("--into"), QStringLiteral("nightly"), QStringLiteral("--out"),
                  QStringLiteral("annotated")})
                 .exit_code,
             0);
    QVERIFY(test_support::write_file(QStringLiteral("annotated/メモ.txt"), "読んだ"));
    QVERIFY(QFile::link(QStringLiteral("report"), QStringLiteral("link")));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), dir.file(QStringLiteral("house")));

    const auto everything = [&] { return directory_contents(dir.path()); };
    const QMap<QString, QByteArray> before = everything();
    const Run report = cli({QStringLiteral("report"), QStringLiteral("--into"), QStringLiteral("nightly"),
                            QStringLiteral("--out"), out},
                           environment);
    QCOMPARE(report.exit_code, 2);
    QCOMPARE(report.err.size(), 1);
    QCOMPARE(everything(), before);

    fleet.terminals.front()->set_config({{"changed", true}});
    const Run night = cli({QStringLiteral("backup"), QStringLiteral("--targets"), QStringLiteral("fleet.txt"),
                           QStringLiteral("--into"), QStringLiteral("nightly"), QStringLiteral("--report"), out},
                          environment);
    QCOMPARE(night.exit_code, 2);
    QVERIFY2(night.out.isEmpty(), qPrintable(night.out.join(u'\n')));
    QCOMPARE(everything(), before);
}

void TestReport::a_report_replaces_only_a_report()
{
    WorkDir dir;
    Fleet fleet(2);
    const QStringList report{QStringLiteral("report"), QStringLiteral("--into"), QStringLiteral("nightly"),
                             QStringLiteral("--out"), QStringLiteral("out/report")};
    QCOMPARE(cli(report).exit_code, 0);
    const QByteArray first = test_support::read_file(QStringLiteral("out/report/index.html"));
    QVERIFY(first.contains("端末1"));

    // What a run killed while writing left: its unfinished folder, which the next run clears.
    QVERIFY(QDir().mkpath(QStringLiteral("out/report.writing-AbC123/t")));
    QVERIFY(test_support::write_file(QStringLiteral("out/report.writing-AbC123/.velmora-report"), "x"));
    QVERIFY(test_support::write_file(QStringLiteral("out/report.writing-AbC123/t/half.html"), "<p"));
    // And a last report it had put aside and was removing, beside the new one in place.
    QVERIFY(QDir().mkpath(QStringLiteral("out/report.old-dEf456/t")));
    QVERIFY(test_support::write_file(QStringLiteral("out/report.old-dEf456/.velmora-report"), "x"));
    QVERIFY(test_support::write_file(QStringLiteral("out/report.old-dEf456/index.html"), "<p>old"));
    fleet.terminals.front()->set_config({{"changed", true}});
    QCOMPARE(Fleet::night().exit_code, 0);
    const Run second = cli(report);
    QCOMPARE(second.exit_code, 0);
    QCOMPARE(leftovers_beside(QStringLiteral("out/report")), QStringList());
    QVERIFY(test_support::read_file(QStringLiteral("out/report/index.html")) != first);
    QCOMPARE(report_pages(QStringLiteral("out/report")).size(), 2);

    // An empty folder made for it is taken.
    QVERIFY(QDir().mkpath(QStringLiteral("empty")));
    QCOMPARE(cli({QStringLiteral("report"), QStringLiteral("--into"), QStringLiteral("nightly"), QStringLiteral("--out"),
                  QStringLiteral("empty")})
                 .exit_code,
             0);
    QVERIFY(QFileInfo(QStringLiteral("empty/index.html")).isFile());
}

// Reports started together on one folder wait for each other: each exits 0 and the report left is whole.
void TestReport::reports_at_once_on_one_folder()
{
    WorkDir dir;
    Fleet fleet(3);
    std::vector<std::unique_ptr<QProcess>> runs;
    for (int i = 0; i < 4; ++i) {
        runs.push_back(std::make_unique<QProcess>());
        runs.back()->start(QStringLiteral(VELMORA_CLI), {QStringLiteral("report"), QStringLiteral("--into"),
                                                         QStringLiteral("nightly"), QStringLiteral("--out"),
                                                         QStringLiteral("report")});
    }
    for (const auto &run : runs) {
        QVERIFY(run->waitForFinished(60000));
        QCOMPARE(run->exitCode(), 0);
        QCOMPARE(run->readAllStandardError(), QByteArray());
    }
    QCOMPARE(report_pages(QStringLiteral("report")).size(), 3);
    QVERIFY(QFileInfo(QStringLiteral("report/style.css")).isFile());
    QVERIFY(test_support::read_file(QStringLiteral("report/index.html")).contains("端末2"));
    QCOMPARE(leftovers_beside(QStringLiteral("report")), QStringList());
}

// A report written as one user into a shared folder (sticky, as /tmp) where another user made folders and
// links first: what the other user made is neither written through, removed nor taken as the report.
void TestReport::another_users_folders_are_never_written_through()
{
#ifndef Q_OS_LINUX
    QSKIP("users and sticky folders as Linux has them");
#else
    if (::geteuid() != 0)
        QSKIP("needs root, to act as two other users");
    constexpr unsigned kDaemon = 1;
    constexpr unsigned kNobody = 65534;
    WorkDir dir;
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
    QVERIFY(QDir().mkpath(QStringLiteral("shared")));
    QVERIFY(::chmod("shared", 01777) == 0);
    QVERIFY(QDir().mkpath(QStringLiteral("daemon")));
    QVERIFY(::chown("daemon", kDaemon, kDaemon) == 0);
    QVERIFY(test_support::write_file(QStringLiteral("daemon/victim.txt"), "daemon's own"));
    QVERIFY(::chown("daemon/victim.txt", kDaemon, kDaemon) == 0);
    const QString victim = dir.file(QStringLiteral("daemon/victim.txt"));
    const QString home = dir.file(QStringLiteral("daemon"));

    TerminalSim terminal;
    terminal.start();
    QVERIFY(test_support::write_file(QStringLiteral("daemon/fleet.txt"), address_of(terminal).toUtf8() + '\n'));
    QCOMPARE(test_support::cli_as(kDaemon, home, {QStringLiteral("backup"), QStringLiteral("--targets"),
                                            QStringLiteral("daemon/fleet.txt"), QStringLiteral("--into"),
                                            QStringLiteral("daemon/nightly")})
                 .exit_code,
             0);

    // Nobody was first: the report folder itself, holding a marker and a link to daemon's file.
    QCOMPARE(test_support::shell_as(kNobody, QStringLiteral("mkdir shared/report && touch shared/report/.velmora-report "
                                                            "&& ln -s %1 shared/report/index.html")
                                                 .arg(victim)),
             0);
    const Run taken = test_support::cli_as(kDaemon, home, {QStringLiteral("report"), QStringLiteral("--into"),
                                                     QStringLiteral("daemon/nightly"), QStringLiteral("--out"),
                                                     QStringLiteral("shared/report")});
    QCOMPARE(taken.exit_code, 2);
    QCOMPARE(test_support::read_file(victim), QByteArray("daemon's own"));

    // Nobody made the folders a report writes beside its own, for the next process numbers, each with a
    // link to daemon's file where the index goes (made here and handed over, so that no process starts).
    const auto owned_by_nobody = [](const QString &path) {
        return ::lchown(QFile::encodeName(path).constData(), kNobody, kNobody) == 0;
    };
    QFile last_pid(QStringLiteral("/proc/sys/kernel/ns_last_pid"));
    QVERIFY(last_pid.open(QIODevice::ReadOnly));
    const int next = last_pid.readAll().trimmed().toInt() + 1;
    for (int pid = next; pid < next + 20; ++pid) {
        for (const QString &kind : {QStringLiteral("writing"), QStringLiteral("old")}) {
            const QString folder = QStringLiteral("shared/fresh.%1-%2").arg(kind).arg(pid);
            QVERIFY(QDir().mkpath(folder + QStringLiteral("/t")));
            QVERIFY(test_support::write_file(folder + QStringLiteral("/.velmora-report"), "x"));
            QVERIFY(QFile::link(victim, folder + QStringLiteral("/index.html")));
            for (const QString &path : {folder, folder + QStringLiteral("/t"), folder + QStringLiteral("/.velmora-report"),
                                        folder + QStringLiteral("/index.html")})
                QVERIFY(owned_by_nobody(path));
        }
    }
    const QStringList planted = leftovers_beside(QStringLiteral("shared/fresh"));
    const Run fresh = test_support::cli_as(kDaemon, home, {QStringLiteral("report"), QStringLiteral("--into"),
                                                     QStringLiteral("daemon/nightly"), QStringLiteral("--out"),
                                                     QStringLiteral("shared/fresh")});
    QCOMPARE(fresh.exit_code, 0);
    QCOMPARE(test_support::read_file(victim), QByteArray("daemon's own"));
    QCOMPARE(QFileInfo(QStringLiteral("shared/fresh")).ownerId(), kDaemon);
    QVERIFY(!QFileInfo(QStringLiteral("shared/fresh/index.html")).isSymLink());
    QCOMPARE(report_pages(QStringLiteral("shared/fresh")).size(), 1);
    QCOMPARE(leftovers_beside(QStringLiteral("shared/fresh")), planted);
#endif
}

// A page that starts with a PNG signature is written as no picture: only what decodes is one.
void TestReport::a_logo_that_is_not_a_picture_is_told_in_words()
{
    WorkDir dir;
    Fleet fleet(1);
    terminal_sim::Json logo = fleet.terminals.front()->resource("StartupLogo");
    logo["data"]["image"] = (QByteArray("\x89PNG\r\n\x1a\n") + QByteArray(2000, ' ') +
                             "<html><body><script>alert(1)</script></body></html>")
                                .toBase64()
                                .toStdString();
    fleet.terminals.front()->set_resource("StartupLogo", logo);
    QCOMPARE(Fleet::night().exit_code, 0);
    QCOMPARE(cli({QStringLiteral("report"), QStringLiteral("--into"), QStringLiteral("nightly"), QStringLiteral("--out"),
                  QStringLiteral("report")})
                 .exit_code,
             0);
    QCOMPARE(QDir(QStringLiteral("report/img")).entryList(QDir::Files).size(), 1); // the first night's logo
    const QByteArray page = test_support::read_file(QStringLiteral("report/t/") + report_pages(QStringLiteral("report")).value(0));
    QVERIFY2(page.contains("画像ではありません（2059 バイト）"), page.constData());
}

// A terminal whose every member changes each night: the page shows the first differences of each
// version and counts the rest, and a long value is there whole, one click away.
void TestReport::many_changes_show_their_first_and_a_count()
{
    WorkDir dir;
    Fleet fleet(1);
    TerminalSim &terminal = *fleet.terminals.front();
    const QString greeting = QString(150, QChar(0x3042)) + QStringLiteral("終わり");
    for (int night = 1; night <= 2; ++night) {
        terminal_sim::Json config = terminal.config();
        config["greeting"] = greeting.toStdString() + std::to_string(night);
        for (int i = 0; i < 3000; ++i)
            config["member" + std::to_string(i)] = night * 100000 + i;
        terminal.set_config(config);
        QCOMPARE(Fleet::night().exit_code, 0);
    }
    QCOMPARE(cli({QStringLiteral("report"), QStringLiteral("--into"), QStringLiteral("nightly"), QStringLiteral("--out"),
                  QStringLiteral("report")})
                 .exit_code,
             0);
    const QString page = QString::fromUtf8(
        test_support::read_file(QStringLiteral("report/t/") + report_pages(QStringLiteral("report")).value(0)));
    const QString newest = page.section(QStringLiteral("<div class=\"version\">"), 1, 1);
    // Files by the names people know, the file name beside them.
    QCOMPARE(newest.count(QStringLiteral("<tr><td>UI設定<br><span class=\"muted\">ui.json</span></td>")), 200);
    // The first version is where the record begins, not every value listed as added; version lines in Japanese.
    QVERIFY2(page.contains(QStringLiteral("<p>記録開始（ファイル 7 個）</p>")), qPrintable(page.right(600)));
    QVERIFY2(page.contains(QStringLiteral("バックアップ: 成功 1、失敗 0。変更 ")) && !page.contains(QStringLiteral("backup: 1 ok")),
             qPrintable(newest.left(400)));
    QVERIFY2(newest.contains(QStringLiteral("ほか 2801 件の違いは載せていません（全 3001 件）")), qPrintable(newest.right(300)));
    QVERIFY(page.contains(QStringLiteral("<details><summary>")));
    QVERIFY2(page.contains(greeting + QStringLiteral("2&quot;</details>")), qPrintable(newest.left(600)));
    // A fleet's report carries its name when given one, "%1" in it as written.
    QCOMPARE(
        cli({QStringLiteral("report"), QStringLiteral("--into"), QStringLiteral("nightly"), QStringLiteral("--out"),
             QStringLiteral("report"), QStringLiteral("--title"), QStringLiteral("東京%1本社")})
            .exit_code,
        0);
    const QString index = QString::fromUtf8(test_support::read_file(QStringLiteral("report/index.html")));
    QVERIFY2(index.contains(QStringLiteral("<h1>東京%1本社 — Velmora 端末の状態（1台）</h1>")) &&
                 index.contains(QStringLiteral("<th>失敗開始</th>")),
             qPrintable(index.left(800)));
    // The short form's length is said in Japanese, as the rest of the page.
    QVERIFY2(page.contains(QStringLiteral("... (154文字)</summary>")), qPrintable(newest.left(600)));
}

// Failing, it shows since when and for how many nights; back, it shows the day it recovered.
void TestReport::a_terminal_that_came_back_says_when()
{
    WorkDir dir;
    Fleet fleet(2);
    TerminalSim &flaky = *fleet.terminals[1];
    const QStringList report{QStringLiteral("report"), QStringLiteral("--into"), QStringLiteral("nightly"),
                             QStringLiteral("--out"), QStringLiteral("report")};
    const auto row_of = [](const TerminalSim &terminal) {
        const QString index = QString::fromUtf8(test_support::read_file(QStringLiteral("report/index.html")));
        const qsizetype at = index.indexOf(QStringLiteral(">%1<").arg(address_of(terminal)));
        return index.mid(index.lastIndexOf(QStringLiteral("<tr"), at), 900).section(QStringLiteral("</tr>"), 0, 0);
    };
    flaky.set_fault("getUIConfig", *terminal_sim::Fault::parse("500"));
    QCOMPARE(Fleet::night().exit_code, 1);
    QCOMPARE(cli(report).exit_code, 0);
    QVERIFY2(row_of(flaky).contains(QStringLiteral("（1夜）")), qPrintable(row_of(flaky)));
    flaky.clear_faults();
    QCOMPARE(Fleet::night().exit_code, 0);
    QCOMPARE(cli(report).exit_code, 0);
    const QString today = QDateTime::currentDateTime().toString(QStringLiteral("MM-dd"));
    QVERIFY2(row_of(flaky).contains(QStringLiteral("data-label=\"失敗開始\">回復（%1）</td>").arg(today)),
             qPrintable(row_of(flaky)));
    QVERIFY2(!row_of(*fleet.terminals[0]).contains(QStringLiteral("回復")), qPrintable(row_of(*fleet.terminals[0])));
}

// A report after a night takes over from the last one each terminal's versions section that the night
// did not change; what a night, a new template or another program changed is written anew.
void TestReport::a_night_rewrites_only_what_it_changed()
{
    WorkDir dir;
    Fleet fleet(2);
    TerminalSim &changing = *fleet.terminals[0];
    TerminalSim &still = *fleet.terminals[1];
    QVERIFY(QDir().mkpath(QStringLiteral("golden")));
    QCOMPARE(cli({QStringLiteral("backup"), address_of(still), QStringLiteral("--dir"), QStringLiteral("golden")}).exit_code, 0);
    const QStringList report{QStringLiteral("report"), QStringLiteral("--into"), QStringLiteral("nightly"),
                             QStringLiteral("--out"), QStringLiteral("report"), QStringLiteral("--template"),
                             QStringLiteral("golden")};
    QCOMPARE(cli(report).exit_code, 0);
    const auto page_of = [](const TerminalSim &terminal) {
        return QStringLiteral("report/t/") + address_of(terminal).replace(u':', u'_') + QStringLiteral(".html");
    };
    // Marks each page's section where the next report would take it over from.
    const QByteArray mark = "<p>taken over</p>";
    for (const TerminalSim *terminal : {&changing, &still}) {
        QByteArray page = test_support::read_file(page_of(*terminal));
        const qsizetype ends = page.indexOf("<!-- /velmora-section -->");
        QVERIFY(ends > 0);
        page.insert(ends, mark);
        QVERIFY(test_support::write_file(page_of(*terminal), page));
    }
    terminal_sim::Json config = changing.config();
    config["volume"] = 3;
    changing.set_config(config);
    QCOMPARE(Fleet::night().exit_code, 0);
    QCOMPARE(cli(report).exit_code, 0);
    const QByteArray changed_page = test_support::read_file(page_of(changing));
    const QByteArray still_page = test_support::read_file(page_of(still));
    QVERIFY2(!changed_page.contains(mark) && changed_page.contains("/volume"), changed_page.right(1500).constData());
    QVERIFY(still_page.contains(mark));
    QVERIFY2(still_page.contains("<th>状態</th><td class=\"state ok\">正常</td>"), still_page.left(1500).constData());
    // The overview keeps the count of differences from the template that the section was made with.
    const QByteArray index = test_support::read_file(QStringLiteral("report/index.html"));
    QVERIFY2(index.contains("data-label=\"テンプレート\">同じ</td>"), index.constData());

    // Another template: every section is made again.
    QCOMPARE(cli({QStringLiteral("backup"), address_of(changing), QStringLiteral("--dir"), QStringLiteral("golden")}).exit_code, 0);
    QCOMPARE(cli(report).exit_code, 0);
    QVERIFY(!test_support::read_file(page_of(still)).contains(mark));
    QVERIFY2(test_support::read_file(QStringLiteral("report/index.html")).contains("data-label=\"テンプレート\">1件の違い</td>"),
             test_support::read_file(QStringLiteral("report/index.html")).constData());
}

QTEST_GUILESS_MAIN(TestReport)
#include "tst_report.moc"
