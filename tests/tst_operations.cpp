#include "ip/add.h"
#include "ip/json_reader.h"
#include "ip/json_writer.h"
#include "ip/resource_list.h"
#include "terminal_sim/terminal_sim.h"

#include "test_support.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <QVBoxLayout>

using terminal_sim::Fault;
using terminal_sim::Json;
using terminal_sim::TerminalSim;
using test_support::BoxWatcher;
using test_support::StreamCapture;
using test_support::WorkDir;

namespace {

const QString kFailureBoxText = QStringLiteral("指定IPにはネットワークエラーが発生しました");

QString address_of(const TerminalSim &sim)
{
    return QString::fromStdString(sim.address());
}

// The bytes the backup must hold for what the stand-in sent.
QByteArray file_form(const Json &sent)
{
    return QByteArray::fromStdString(ip::to_json_text(ip::parse_json(sent.dump())));
}

QStringList backup_files()
{
    return QDir(QStringLiteral("data")).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

QStringList all_backup_files()
{
    QStringList files{QStringLiteral("ui.json")};
    for (const std::string_view name : ip::kUiResources)
        files << QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())) + QStringLiteral(".json");
    files.sort();
    return files;
}

// Puts backup files in place, as an earlier backup (or a hand) would have left them.
void put_backup(const std::vector<std::pair<QString, QByteArray>> &files)
{
    QVERIFY(QDir().mkpath(QStringLiteral("data")));
    for (const auto &[name, bytes] : files)
        QVERIFY2(test_support::write_file(QStringLiteral("data/") + name, bytes), qPrintable(name));
}

QByteArray read(const QString &name)
{
    return test_support::read_file(QStringLiteral("data/") + name);
}

struct Panel {
    WorkDir dir;
    QWidget host;
    ip::Add *panel;

    Panel()
    {
        (new QVBoxLayout(&host))->setContentsMargins(0, 0, 0, 0);
        panel = new ip::Add(&host);
        host.show();
    }
    QString states() const
    {
        return test_support::enabled_pattern(
            {panel->setting_save_Button, panel->setting_clear_Button, panel->setting_post_Button});
    }
    // Types the address and clicks a button as a user would.
    void click(QPushButton *button, const QString &address)
    {
        panel->txt->setText(address);
        QVERIFY2(button->isEnabled(), qPrintable(button->text()));
        QTest::mouseClick(button, Qt::LeftButton);
    }
};

} // namespace

class TestOperations : public QObject
{
    Q_OBJECT

private slots:
    void full_backup();
    void apply_to_another_terminal();
    void backup_stops_at_network_failure_data();
    void backup_stops_at_network_failure();
    void backup_from_a_switched_off_terminal();
    void backup_skips_resource_without_data();
    void configuration_read_without_data_status();
    void backup_other_failures_data();
    void backup_other_failures();
    void apply_with_only_configuration();
    void apply_without_logo_answer_200();
    void apply_sends_nothing_from_a_damaged_backup();
    void apply_stops_at_network_failure();
    void clear_wipes_the_backup();
    void clear_without_directory();
    void input_during_a_request_is_dropped();
    void silent_terminal_fails_within_the_limit();
    void closing_the_window_during_a_request();
};

void TestOperations::full_backup()
{
    TerminalSim sim;
    sim.start();
    Panel p;
    const QString address = address_of(sim);
    StreamCapture out(stdout);
    BoxWatcher boxes;
    p.click(p.panel->setting_save_Button, address);

    QCOMPARE(boxes.boxes().size(), std::size_t(1));
    QCOMPARE(boxes.boxes()[0].title, QStringLiteral("設定保存完了"));
    QCOMPARE(boxes.boxes()[0].text, address + QStringLiteral("の設定情報が保存しました。"));
    QCOMPARE(out.lines(), QStringList());
    QCOMPARE(p.states(), QStringLiteral("111"));

    QCOMPARE(backup_files(), all_backup_files());
    const QByteArray config = read(QStringLiteral("ui.json"));
    QCOMPARE(config, file_form(sim.config()));
    QVERIFY(config.startsWith(R"({"language": "ja", "title": "\u3088\u3046\u3053\u305d\u3000Velmora")"));
    QVERIFY(config.contains(R"("footer": "\u53d7\u4ed8 \ud83d\ude42 Reception\n9:00\u201318:00")"));
    for (const std::string &name : TerminalSim::resource_names())
        QCOMPARE(read(QString::fromStdString(name) + QStringLiteral(".json")), file_form(sim.resource(name)));
    for (const QString &file : backup_files()) {
        const QByteArray bytes = read(file);
        QVERIFY2(std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= 0x20 && c < 0x7f; }),
                 qPrintable(file));
    }

    const auto requests = sim.requests();
    QCOMPARE(requests.size(), std::size_t(7));
    QCOMPARE(requests[0].path, std::string("/api/v1/face/getUIConfig"));
    QCOMPARE(requests[0].body, std::string());
    for (std::size_t i = 1; i < requests.size(); ++i)
        QCOMPARE(requests[i].body, R"({"cmd": ")" + TerminalSim::resource_names()[i - 1] + R"("})");
}

void TestOperations::apply_to_another_terminal()
{
    TerminalSim source;
    source.start();
    Json config = source.config();
    config["title"] = "別の端末の設定";
    config["volume"] = 35;
    source.set_config(config);
    TerminalSim target;
    target.start();
    QVERIFY(target.config() != source.config());

    Panel p;
    {
        BoxWatcher boxes;
        p.click(p.panel->setting_save_Button, address_of(source));
        QCOMPARE(boxes.titles(), QStringList{QStringLiteral("設定保存完了")});
    }
    StreamCapture out(stdout);
    BoxWatcher boxes;
    p.click(p.panel->setting_post_Button, address_of(target));

    QCOMPARE(out.lines(), QStringList{QStringLiteral("setting_post_click")});
    QCOMPARE(boxes.boxes().size(), std::size_t(1));
    QCOMPARE(boxes.boxes()[0].title, QStringLiteral("設定しました。"));
    QCOMPARE(boxes.boxes()[0].text, address_of(target) + QStringLiteral("の設定しました。"));
    QCOMPARE(p.states(), QStringLiteral("111"));

    // (nlohmann values do not print through QCOMPARE)
    QVERIFY(target.config() == source.config());
    for (const std::string &name : TerminalSim::resource_names())
        QVERIFY2(target.resource(name) == source.resource(name), name.c_str());

    const auto requests = target.requests();
    QCOMPARE(requests.size(), std::size_t(7));
    QCOMPARE(requests[0].path, std::string("/api/v1/face/setUIConfig"));
    QCOMPARE(QByteArray::fromStdString(requests[0].body), read(QStringLiteral("ui.json")));
    for (std::size_t i = 1; i < requests.size(); ++i) {
        const std::string &name = TerminalSim::resource_names()[i - 1];
        QCOMPARE(requests[i].path, std::string("/api/v1/face/setUIResource"));
        QCOMPARE(requests[i].header("Content-Type"), std::string("application/json"));
        QCOMPARE(QByteArray::fromStdString(requests[i].body),
                 read(QString::fromStdString(name) + QStringLiteral(".json")));
    }
}

void TestOperations::backup_stops_at_network_failure_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<int>("requests");

    QTest::newRow("404 on a resource read") << QStringLiteral("getUIResource:MaskAndTempPass") << QStringLiteral("404")
                                            << QStringList{QStringLiteral("AbnormalTemperature.json"),
                                                           QStringLiteral("MaskAlarm.json"), QStringLiteral("ui.json")}
                                            << 4;
    QTest::newRow("500 on the configuration read")
        << QStringLiteral("getUIConfig") << QStringLiteral("500") << QStringList() << 1;
    QTest::newRow("connection closed on the last read")
        << QStringLiteral("getUIResource:StartupLogo") << QStringLiteral("drop")
        << (QStringList(all_backup_files()) << QString()) // marker: all but the logo
        << 7;
}

void TestOperations::backup_stops_at_network_failure()
{
    QFETCH(QString, request);
    QFETCH(QString, fault);
    QFETCH(QStringList, files);
    QFETCH(int, requests);
    if (files.endsWith(QString())) {
        files.removeLast();
        files.removeAll(QStringLiteral("StartupLogo.json"));
    }

    TerminalSim sim;
    sim.start();
    sim.set_fault(request.toStdString(), *Fault::parse(fault.toStdString()));
    Panel p;
    const QString address = address_of(sim);
    StreamCapture out(stdout);
    BoxWatcher boxes;
    p.click(p.panel->setting_save_Button, address);

    QCOMPARE(boxes.boxes().size(), std::size_t(1));
    QCOMPARE(boxes.boxes()[0].title, QStringLiteral("エラー"));
    QCOMPARE(boxes.boxes()[0].text, address + kFailureBoxText);
    const QStringList lines = out.lines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith(QStringLiteral("エラー :  ")) && !lines[0].at(7).isSpace(), qPrintable(lines[0]));
    if (fault.front().isDigit())
        QVERIFY2(lines[0].contains(fault), qPrintable(lines[0]));

    QVERIFY(QFileInfo(QStringLiteral("data")).isDir());
    QCOMPARE(backup_files(), files);
    QCOMPARE(sim.requests().size(), std::size_t(requests));
    QCOMPARE(p.panel->setting_save_Button->isEnabled(), true);
}

void TestOperations::backup_from_a_switched_off_terminal()
{
    // A port that was free a moment ago: the connection is refused.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const QString address = QStringLiteral("127.0.0.1:%1").arg(probe.serverPort());
    probe.close();

    Panel p;
    StreamCapture out(stdout);
    BoxWatcher boxes;
    p.click(p.panel->setting_save_Button, address);

    QCOMPARE(boxes.boxes().size(), std::size_t(1));
    QCOMPARE(boxes.boxes()[0].title, QStringLiteral("エラー"));
    QCOMPARE(boxes.boxes()[0].text, address + kFailureBoxText);
    QCOMPARE(out.lines().size(), 1);
    QVERIFY2(out.lines()[0].startsWith(QStringLiteral("エラー :  Connection refused")), qPrintable(out.lines()[0]));
    QVERIFY(QFileInfo(QStringLiteral("data")).isDir());
    QCOMPARE(backup_files(), QStringList());
    QCOMPARE(p.states(), QStringLiteral("100"));
}

void TestOperations::backup_skips_resource_without_data()
{
    TerminalSim sim;
    sim.start();
    sim.set_fault("getUIResource:MaskAlarm", *Fault::parse("204"));
    Panel p;
    // A resource file that the backup does not rewrite keeps its old content.
    put_backup({{QStringLiteral("MaskAlarm.json"), "{\"from\": \"an earlier backup\"}"}});
    BoxWatcher boxes;
    p.click(p.panel->setting_save_Button, address_of(sim));

    QCOMPARE(boxes.titles(), QStringList{QStringLiteral("設定保存完了")});
    QCOMPARE(backup_files(), all_backup_files());
    QCOMPARE(read(QStringLiteral("MaskAlarm.json")), QByteArray("{\"from\": \"an earlier backup\"}"));
    QCOMPARE(read(QStringLiteral("StartupLogo.json")), file_form(sim.resource("StartupLogo")));
    QCOMPARE(sim.requests().size(), std::size_t(7));
}

void TestOperations::configuration_read_without_data_status()
{
    TerminalSim sim;
    sim.start();
    sim.set_fault("getUIConfig", *Fault::parse("204"));
    Panel p;
    StreamCapture out(stdout);
    BoxWatcher boxes;
    p.click(p.panel->setting_save_Button, address_of(sim));

    QCOMPARE(out.lines(), QStringList{QStringLiteral("ネットワークエラーが発生しました")});
    QVERIFY(boxes.boxes().empty());
    QVERIFY(QFileInfo(QStringLiteral("data")).isDir());
    QCOMPARE(backup_files(), QStringList());
    QCOMPARE(sim.requests().size(), std::size_t(1));
    QCOMPARE(p.states(), QStringLiteral("100"));
}

void TestOperations::backup_other_failures_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("unchanged");

    QTest::newRow("configuration not JSON")
        << QStringLiteral("getUIConfig") << QStringLiteral("not-json") << QStringLiteral("ui.json");
    QTest::newRow("configuration without data")
        << QStringLiteral("getUIConfig") << QStringLiteral("no-data") << QStringLiteral("ui.json");
    QTest::newRow("resource not JSON") << QStringLiteral("getUIResource:MaskAlarm") << QStringLiteral("not-json")
                                       << QStringLiteral("MaskAlarm.json");
}

void TestOperations::backup_other_failures()
{
    QFETCH(QString, request);
    QFETCH(QString, fault);
    QFETCH(QString, unchanged);
    TerminalSim sim;
    sim.start();
    sim.set_fault(request.toStdString(), *Fault::parse(fault.toStdString()));
    Panel p;
    put_backup({{unchanged, "{\"kept\": 1}"}});
    p.panel->txt->setText(address_of(sim));

    StreamCapture out(stdout);
    StreamCapture err(stderr);
    BoxWatcher boxes;
    QTest::mouseClick(p.panel->setting_save_Button, Qt::LeftButton);
    err.restore();

    QVERIFY(boxes.boxes().empty());
    QCOMPARE(out.lines(), QStringList());
    const QStringList errors = err.lines();
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors[0].contains(QStringLiteral("/api/v1/face/")), qPrintable(errors[0]));
    QCOMPARE(read(unchanged), QByteArray("{\"kept\": 1}"));
    // The button comes back at once.
    QVERIFY(p.panel->setting_save_Button->isEnabled());
}

void TestOperations::apply_with_only_configuration()
{
    TerminalSim sim;
    sim.start();
    Panel p;
    put_backup({{QStringLiteral("ui.json"), R"({"title": "\u30c6\u30b9\u30c8", "volume": 3})"}});
    StreamCapture out(stdout);
    BoxWatcher boxes;
    p.click(p.panel->setting_post_Button, address_of(sim));

    QCOMPARE(out.lines(), QStringList{QStringLiteral("setting_post_click")});
    QVERIFY(boxes.boxes().empty());
    const auto requests = sim.requests();
    QCOMPARE(requests.size(), std::size_t(1));
    QCOMPARE(requests[0].path, std::string("/api/v1/face/setUIConfig"));
    QCOMPARE(requests[0].body, std::string(R"({"title": "\u30c6\u30b9\u30c8", "volume": 3})"));
    QCOMPARE(sim.config()["title"].get<std::string>(), std::string("テスト"));
    QCOMPARE(p.states(), QStringLiteral("111"));
}

void TestOperations::apply_without_logo_answer_200()
{
    TerminalSim sim;
    sim.start();
    sim.set_fault("setUIResource", *Fault::parse("204"));
    Panel p;
    put_backup({{QStringLiteral("ui.json"), "{}"}, {QStringLiteral("StartupLogo.json"), R"({"cmd": "StartupLogo"})"}});
    StreamCapture out(stdout);
    BoxWatcher boxes;
    p.click(p.panel->setting_post_Button, address_of(sim));
    // Everything went through, but the logo's answer was a 204: no box.
    QVERIFY(boxes.boxes().empty());
    QCOMPARE(out.lines(), QStringList{QStringLiteral("setting_post_click")});
    QCOMPARE(sim.requests().size(), std::size_t(2));
}

void TestOperations::apply_sends_nothing_from_a_damaged_backup()
{
    TerminalSim sim;
    sim.start();
    Panel p;
    put_backup({{QStringLiteral("ui.json"), "{}"},
                {QStringLiteral("AbnormalTemperature.json"), "{}"},
                {QStringLiteral("LivenessWarning.json"), "{\"cut"}});
    p.panel->txt->setText(address_of(sim));

    StreamCapture out(stdout);
    StreamCapture err(stderr);
    BoxWatcher boxes;
    QTest::mouseClick(p.panel->setting_post_Button, Qt::LeftButton);
    err.restore();

    QVERIFY(sim.requests().empty());
    QVERIFY(boxes.boxes().empty());
    QCOMPARE(out.lines(), QStringList{QStringLiteral("setting_post_click")});
    QCOMPARE(err.lines().size(), 1);
    QVERIFY2(err.lines()[0].contains(QStringLiteral("data/LivenessWarning.json")), qPrintable(err.lines()[0]));
    QVERIFY(p.panel->setting_post_Button->isEnabled());
}

void TestOperations::apply_stops_at_network_failure()
{
    TerminalSim sim;
    sim.start();
    sim.set_fault("setUIResource", *Fault::parse("500"));
    Panel p;
    put_backup({{QStringLiteral("ui.json"), "{}"},
                {QStringLiteral("MaskAlarm.json"), R"({"cmd": "MaskAlarm"})"},
                {QStringLiteral("StartupLogo.json"), R"({"cmd": "StartupLogo"})"}});
    StreamCapture out(stdout);
    BoxWatcher boxes;
    p.click(p.panel->setting_post_Button, address_of(sim));

    QCOMPARE(boxes.titles(), QStringList{QStringLiteral("エラー")});
    QCOMPARE(boxes.boxes()[0].text, address_of(sim) + kFailureBoxText);
    const QStringList lines = out.lines();
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QStringLiteral("setting_post_click"));
    QVERIFY2(lines[1].startsWith(QStringLiteral("エラー :  HTTP 500")), qPrintable(lines[1]));
    // The configuration went through; the first resource failed and the logo was never sent.
    QCOMPARE(sim.requests().size(), std::size_t(2));
    QVERIFY(p.panel->setting_post_Button->isEnabled());
}

void TestOperations::clear_wipes_the_backup()
{
    Panel p;
    QVERIFY(QDir().mkpath(QStringLiteral("data/extra")));
    for (const QString &file : all_backup_files())
        QVERIFY(test_support::write_file(QStringLiteral("data/") + file, "{}"));
    p.panel->txt->setText(QStringLiteral("10.1.1.1"));
    QCOMPARE(p.states(), QStringLiteral("111"));

    BoxWatcher boxes;
    QTest::mouseClick(p.panel->setting_clear_Button, Qt::LeftButton);
    QCOMPARE(boxes.boxes().size(), std::size_t(1));
    QCOMPARE(boxes.boxes()[0].title, QStringLiteral("設定クリア"));
    QCOMPARE(boxes.boxes()[0].text, QStringLiteral("設定をクリアしました"));
    QVERIFY(QFileInfo(QStringLiteral("data")).isDir());
    QCOMPARE(QDir(QStringLiteral("data")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
    QCOMPARE(p.states(), QStringLiteral("100"));
}

void TestOperations::clear_without_directory()
{
    Panel p;
    put_backup({{QStringLiteral("ui.json"), "{}"}});
    p.panel->validate_username();
    QVERIFY(p.panel->setting_clear_Button->isEnabled());
    // The backup vanishes behind the tool's back before the click.
    QVERIFY(QDir(QStringLiteral("data")).removeRecursively());

    StreamCapture err(stderr);
    BoxWatcher boxes;
    QTest::mouseClick(p.panel->setting_clear_Button, Qt::LeftButton);
    err.restore();
    QVERIFY(boxes.boxes().empty());
    QCOMPARE(err.lines().size(), 1);
    QVERIFY(!QFileInfo::exists(QStringLiteral("data")));
    QCOMPARE(p.states(), QStringLiteral("000"));
}

void TestOperations::input_during_a_request_is_dropped()
{
    TerminalSim sim;
    sim.start();
    sim.set_fault("getUIConfig", *Fault::parse("delay:700"));
    Panel p;
    const QString address = address_of(sim);
    p.panel->txt->setFocus();
    int clicks_seen = 0;
    connect(p.panel->setting_clear_Button, &QPushButton::clicked, this, [&] { ++clicks_seen; });
    // While the backup waits for the terminal, the user types and clicks.
    QTimer::singleShot(200, p.panel->txt, [&] {
        QTest::keyClicks(p.panel->txt, QStringLiteral("999"));
        QTest::mouseClick(p.panel->setting_clear_Button, Qt::LeftButton);
    });
    BoxWatcher boxes;
    p.click(p.panel->setting_save_Button, address);
    QCoreApplication::processEvents();

    QCOMPARE(boxes.titles(), QStringList{QStringLiteral("設定保存完了")});
    QCOMPARE(p.panel->txt->text(), address);
    QCOMPARE(clicks_seen, 0);
    QCOMPARE(backup_files(), all_backup_files());
}

void TestOperations::silent_terminal_fails_within_the_limit()
{
    TerminalSim sim;
    sim.start();
    // Longer than the client's limit; an answer after the limit would have completed the backup.
    sim.set_fault("getUIConfig", *Fault::parse("delay:20000"));
    Panel p;
    StreamCapture out(stdout);
    BoxWatcher boxes;
    p.click(p.panel->setting_save_Button, address_of(sim));

    QCOMPARE(boxes.titles(), QStringList{QStringLiteral("エラー")});
    QCOMPARE(boxes.boxes()[0].text, address_of(sim) + kFailureBoxText);
    QCOMPARE(out.lines().size(), 1);
    QVERIFY2(out.lines()[0].contains(QStringLiteral("timed out")), qPrintable(out.lines()[0]));
    QCOMPARE(backup_files(), QStringList());
    QVERIFY(p.panel->setting_save_Button->isEnabled());
}

void TestOperations::closing_the_window_during_a_request()
{
    TerminalSim sim;
    sim.start();
    sim.set_fault("getUIResource:MaskAlarm", *Fault::parse("delay:20000"));
    Panel p;
    p.panel->txt->setText(address_of(sim));

    // Once the backup waits for the slow read, the user closes the window; the application quits.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (sim.requests().size() == 3)
            p.host.close();
    });
    closer.start(20);
    QTimer::singleShot(0, p.panel->setting_save_Button, &QPushButton::click);
    StreamCapture out(stdout);
    QApplication::exec();
    closer.stop();

    // The files written before the close are whole; nothing after them was written.
    QCOMPARE(backup_files(), (QStringList{QStringLiteral("AbnormalTemperature.json"), QStringLiteral("ui.json")}));
    QCOMPARE(read(QStringLiteral("ui.json")), file_form(sim.config()));
    QCOMPARE(read(QStringLiteral("AbnormalTemperature.json")), file_form(sim.resource("AbnormalTemperature")));
    QCOMPARE(sim.requests().size(), std::size_t(3));
    QCOMPARE(out.lines().size(), 1);
    QVERIFY2(out.lines()[0].startsWith(QStringLiteral("エラー :  ")), qPrintable(out.lines()[0]));
}

QTEST_MAIN(TestOperations)
#include "tst_operations.moc"
