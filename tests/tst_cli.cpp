#include "add/person_list.h"
#include "add/registration_file.h"
#include "terminal_sim/terminal_sim.h"

#include "test_support.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTest>

using terminal_sim::Json;
using terminal_sim::TerminalSim;
using test_support::address_of;
using test_support::WorkDir;

namespace {

struct Run {
    int exit_code = -1;
    QStringList out;
    QStringList err;
};

// Runs velmora-cli in the working directory as a script would, and waits for it to end.
Run cli(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(VELMORA_CLI), arguments);
    Run run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    const auto lines = [](const QByteArray &bytes) {
        QString text = QString::fromUtf8(bytes);
        if (text.endsWith(u'\n'))
            text.chop(1);
        return text.isEmpty() ? QStringList() : text.split(u'\n');
    };
    run.out = lines(process.readAllStandardOutput());
    run.err = lines(process.readAllStandardError());
    return run;
}

// An address where nothing listens: the connection is refused.
QString refused_address()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const QString address = QStringLiteral("127.0.0.1:%1").arg(probe.serverPort());
    probe.close();
    return address;
}

} // namespace

class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void backup_then_diff();
    void apply_to_three_terminals_one_refusing();
    void fleet_backup_into_folders();
    void bad_input_data();
    void bad_input();
    void convert_matches_the_panel_export();
};

void TestCli::backup_then_diff()
{
    TerminalSim sim;
    sim.start();
    WorkDir dir;
    const QString address = address_of(sim);
    const Run backup = cli({QStringLiteral("backup"), address});
    QCOMPARE(backup.exit_code, 0);
    QCOMPARE(backup.out, (QStringList{address + QStringLiteral(" ok"), QStringLiteral("1 ok, 0 failed")}));
    QCOMPARE(test_support::directory_contents(QStringLiteral("data")).size(), 7);

    const Run same = cli({QStringLiteral("diff"), address});
    QCOMPARE(same.exit_code, 0);
    QCOMPARE(same.out,
             (QStringList{address + QStringLiteral(" ok: 0 difference(s)"), QStringLiteral("1 ok, 0 failed")}));

    // A change on the terminal shows as exactly that member; a number written differently is no change.
    Json config = sim.config();
    config["volume"] = 81;
    config["temperature_threshold"] = 3.75e1;
    sim.set_config(config);
    const Run changed = cli({QStringLiteral("diff"), address, QStringLiteral("--json")});
    QCOMPARE(changed.exit_code, 1);
    QCOMPARE(changed.out.size(), 3);
    const QJsonObject difference = QJsonDocument::fromJson(changed.out[0].toUtf8()).object();
    QCOMPARE(difference.value(QStringLiteral("file")).toString(), QStringLiteral("ui.json"));
    QCOMPARE(difference.value(QStringLiteral("pointer")).toString(), QStringLiteral("/volume"));
    QCOMPARE(difference.value(QStringLiteral("backup")).toString(), QStringLiteral("80"));
    QCOMPARE(difference.value(QStringLiteral("terminal")).toString(), QStringLiteral("81"));
    const QJsonObject result = QJsonDocument::fromJson(changed.out[1].toUtf8()).object();
    QCOMPARE(result.value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
    QCOMPARE(QJsonDocument::fromJson(changed.out[2].toUtf8())
                 .object()
                 .value(QStringLiteral("summary"))
                 .toObject()
                 .value(QStringLiteral("ok"))
                 .toInt(),
             1);
    // Nothing was written by the diff.
    QVERIFY(test_support::read_file(QStringLiteral("data/ui.json")).contains("\"volume\": 80"));

    // A long value is shortened, with its length.
    Json logo_answer = sim.resource("StartupLogo");
    logo_answer["data"]["image"] = std::string(5000, 'A');
    sim.set_resource("StartupLogo", logo_answer);
    const Run logo = cli({QStringLiteral("diff"), address});
    QCOMPARE(logo.exit_code, 1);
    QCOMPARE(logo.out.size(), 4);
    QVERIFY2(logo.out[1].startsWith(QStringLiteral("StartupLogo.json /data/image: \"iVBOR")) &&
                 logo.out[1].endsWith(QStringLiteral("... (5000 chars)")) && logo.out[1].size() < 200,
             qPrintable(logo.out[1]));
}

void TestCli::apply_to_three_terminals_one_refusing()
{
    TerminalSim source;
    source.start();
    Json config = source.config();
    config["title"] = "本社";
    source.set_config(config);
    TerminalSim first;
    first.start();
    TerminalSim third;
    third.start();
    WorkDir dir;
    QCOMPARE(cli({QStringLiteral("backup"), address_of(source)}).exit_code, 0);

    const QString refused = refused_address();
    const Run apply = cli({QStringLiteral("apply"), address_of(first), refused, address_of(third),
                           QStringLiteral("--jobs"), QStringLiteral("3"), QStringLiteral("--json")});
    QCOMPARE(apply.exit_code, 1);
    QCOMPARE(apply.out.size(), 4);
    QStringList results;
    for (const QString &line : apply.out.mid(0, 3)) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        QVERIFY2(!object.isEmpty(), qPrintable(line));
        results << object.value(QStringLiteral("address")).toString() + u' ' +
                       object.value(QStringLiteral("result")).toString();
    }
    // In the order given, whatever order they finished in.
    QCOMPARE(results, (QStringList{address_of(first) + QStringLiteral(" ok"), refused + QStringLiteral(" failed"),
                                   address_of(third) + QStringLiteral(" ok")}));
    QCOMPARE(apply.out[3], QStringLiteral(R"({"summary": {"ok": 2, "failed": 1}})"));
    QVERIFY(first.config() == source.config());
    QVERIFY(third.config() == source.config());
    QCOMPARE(first.requests().size(), std::size_t(7));
}

void TestCli::fleet_backup_into_folders()
{
    TerminalSim a;
    a.start();
    TerminalSim b;
    b.start();
    WorkDir dir;
    QVERIFY(test_support::write_file(QStringLiteral("fleet.txt"), "# entrance terminals\n\n" +
                                                                      QByteArray::fromStdString(a.address()) + "\r\n" +
                                                                      QByteArray::fromStdString(b.address()) + "\n"));
    const Run run = cli({QStringLiteral("backup"), QStringLiteral("--targets"), QStringLiteral("fleet.txt"),
                         QStringLiteral("--into"), QStringLiteral("fleet")});
    QCOMPARE(run.exit_code, 0);
    QCOMPARE(run.out.last(), QStringLiteral("2 ok, 0 failed"));
    for (const TerminalSim *sim : {&a, &b}) {
        const QString folder = QStringLiteral("fleet/") + address_of(*sim).replace(u':', u'_');
        QCOMPARE(test_support::directory_contents(folder).size(), 7);
    }
}

void TestCli::bad_input_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error"); // a part of the one-line error

    QTest::newRow("no command") << QStringList() << "no command";
    QTest::newRow("unknown command") << QStringList{"restore"} << "unknown command";
    QTest::newRow("address") << QStringList{"apply", "192.168.1"} << "not a terminal address";
    QTest::newRow("address with a blank before it") << QStringList{"backup", " 10.0.0.1"} << "not a terminal address";
    QTest::newRow("missing targets file") << QStringList{"apply", "--targets", "nowhere.txt"} << "targets file";
    QTest::newRow("targets file is a folder") << QStringList{"apply", "--targets", "."} << "targets file";
    QTest::newRow("empty targets file") << QStringList{"apply", "--targets", "empty.txt"} << "lists no address";
    QTest::newRow("duplicate address") << QStringList{"apply", "10.0.0.1", "10.0.0.1"} << "listed twice";
    QTest::newRow("jobs 0") << QStringList{"apply", "--jobs", "0", "10.0.0.1"} << "--jobs";
    QTest::newRow("no backup") << QStringList{"apply", "10.0.0.1"} << "no backup";
    QTest::newRow("damaged backup") << QStringList{"apply", "10.0.0.1", "--dir", "damaged"} << "cannot be used";
    QTest::newRow("fleet without root") << QStringList{"backup", "--targets", "one.txt"} << "--into";
    QTest::newRow("missing person list") << QStringList{"convert", "nobody.csv"} << "nobody.csv";
}

void TestCli::bad_input()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    WorkDir dir;
    QVERIFY(test_support::write_file(QStringLiteral("empty.txt"), "# nothing yet\n\n"));
    QVERIFY(test_support::write_file(QStringLiteral("one.txt"), "10.0.0.1\n"));
    QVERIFY(QDir().mkpath(QStringLiteral("damaged")));
    QVERIFY(test_support::write_file(QStringLiteral("damaged/ui.json"), "{\"cut"));
    const auto before = test_support::directory_contents(QStringLiteral("."));

    const Run run = cli(arguments);
    QCOMPARE(run.exit_code, 2);
    QCOMPARE(run.out, QStringList());
    QCOMPARE(run.err.size(), 1);
    QVERIFY2(run.err[0].contains(error), qPrintable(run.err[0]));
    // Nothing written: the working directory is as it was.
    QCOMPARE(test_support::directory_contents(QStringLiteral(".")), before);
}

void TestCli::convert_matches_the_panel_export()
{
    WorkDir dir;
    QVERIFY(test_support::copy_photo(QStringLiteral("rgb_300x400.jpg"), QStringLiteral("a.jpg")));
    QVERIFY(test_support::copy_photo(QStringLiteral("cmyk_200x200.jpg"), QStringLiteral("b.jpg")));
    QByteArray csv =
        "姓,名,年齢,性別,電話番号,メールアドレス,住所,ホワイトリスト,ブラックリスト,画像パス,備考,ユーザID\r\n";
    for (int i = 1; i <= 30; ++i) {
        const QByteArray photo = i % 7 == 0 ? "missing.jpg" : i % 2 ? "a.jpg" : "b.jpg";
        csv += "山田,太郎" + QByteArray::number(i) + ", 3 5,男,,,\"東京都,千代田区\",,," + photo + ",,U" +
               QByteArray::number(i) + "\r\n";
    }
    QVERIFY(test_support::write_file(QStringLiteral("people.csv"), csv));

    const Run run = cli({QStringLiteral("convert"), QStringLiteral("people.csv"), QStringLiteral("-o"),
                         QStringLiteral("cli.wds"), QStringLiteral("--jobs"), QStringLiteral("3")});
    QCOMPARE(run.exit_code, 1); // photos 7, 14, 21 and 28 are missing; the file is written all the same
    QCOMPARE(run.out.count(QStringLiteral("画像読み取りエラー")), 4);
    QCOMPARE(run.out.last(), QStringLiteral("[7, 14, 21, 28]"));

    // The panel's load and export of the same list, without its widgets.
    test_support::StreamCapture out(stdout);
    test_support::StreamCapture err(stderr);
    const add::PersonList list = add::load_person_list(QStringLiteral("people.csv"), nullptr);
    add::write_registration_file(list.all_row_exceldata, QStringLiteral("panel.wds"));
    err.restore();
    QCOMPARE(test_support::read_file(QStringLiteral("cli.wds")), test_support::read_file(QStringLiteral("panel.wds")));
    QCOMPARE(list.all_row_exceldata.size(), std::size_t(30));
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
