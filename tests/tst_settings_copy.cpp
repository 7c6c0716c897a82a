#include "ip/backup_store.h"
#include "json/json_reader.h"
#include "json/json_writer.h"
#include "ip/resource_list.h"
#include "ip/settings_copy.h"
#include "ip/terminal_client.h"
#include "terminal_sim/terminal_sim.h"

#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTest>
#include <QThread>

#include <thread>

using ip::BackupStore;
using ip::TerminalClient;
using ip::settings_copy::Report;
using terminal_sim::Fault;
using terminal_sim::Json;
using terminal_sim::TerminalSim;
using test_support::address_of;
using test_support::WorkDir;
using Result = Report::Result;

// Lets QTest carry the enum through addColumn and QFETCH, which store values by meta-type. It has
// to stand at global scope, ahead of those uses.
Q_DECLARE_METATYPE(Report::Result)

namespace {

// Follows directly after the terminal's address in the text of the failure box.
const QString kFailureBoxText = QStringLiteral("指定IPにはネットワークエラーが発生しました");
// Short, so that a silent terminal costs a test one second, not ten.
const TerminalClient kClient{std::chrono::milliseconds(1000)};

// The bytes the backup must hold for what the stand-in sent.
QByteArray file_form(const Json &sent)
{
    return QByteArray::fromStdString(json::to_json_text(json::parse_json(sent.dump())));
}

// Lists the configuration file and one file per resource. Sorted because the tests compare it with
// the keys of a QMap, which come in ascending order.
QStringList all_backup_files()
{
    QStringList files{QStringLiteral("ui.json")};
    // A string_view need not end in a null character, so its length is passed along with the
    // pointer.
    for (const std::string_view name : ip::kUiResources)
        files << QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())) + QStringLiteral(".json");
    files.sort();
    return files;
}

// Includes hidden entries, so a temporary file or directory left beside data/ shows up whatever
// its name.
QStringList working_directory_entries()
{
    return QDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// Puts backup files in place, as an earlier backup (or a hand) would have left them.
void put_backup(const std::vector<std::pair<QString, QByteArray>> &files)
{
    // A failing QVERIFY in a helper returns from the helper alone: the test is marked as failed,
    // but its remaining lines still run.
    QVERIFY(QDir().mkpath(QStringLiteral("data")));
    for (const auto &[name, bytes] : files)
        QVERIFY2(test_support::write_file(QStringLiteral("data/") + name, bytes), qPrintable(name));
}

QByteArray read(const QString &name)
{
    return test_support::read_file(QStringLiteral("data/") + name);
}

// Compares the whole path. Resource requests share one path and name the resource in the body, so
// "setUIResource" counts the writes of all resources together.
std::size_t count_requests(const TerminalSim &sim, const std::string &path)
{
    std::size_t count = 0;
    for (const auto &request : sim.requests())
        count += request.path == "/api/v1/face/" + path ? 1 : 0;
    return count;
}

} // namespace

class TestSettingsCopy : public QObject
{
    Q_OBJECT

private slots:
    void full_backup();
    void apply_to_another_terminal();
    void failed_backup_keeps_the_earlier_one_data();
    void failed_backup_keeps_the_earlier_one();
    void backup_keeps_file_of_resource_without_data();
    void configuration_read_without_data();
    void lone_surrogate_is_kept();
    void each_request_goes_out_once_data();
    void each_request_goes_out_once();
    void apply_outcomes_data();
    void apply_outcomes();
    void apply_sends_nothing_from_a_damaged_backup();
    void clear_data();
    void clear();
    void silent_terminal_fails_within_the_limit();
    void several_terminals_at_once();
};

void TestSettingsCopy::full_backup()
{
    TerminalSim sim;
    sim.start();
    WorkDir dir;
    const QString address = address_of(sim);
    const Report report = ip::settings_copy::back_up(address, BackupStore(), kClient);

    QCOMPARE(report.result, Result::Done);
    QVERIFY(report.box);
    QCOMPARE(report.box->title, QStringLiteral("設定保存完了"));
    QCOMPARE(report.box->text, address + QStringLiteral("の設定情報が保存しました。"));
    // A successful backup reports through its box and leaves no lines, unlike an apply, which
    // reports a line even on success.
    QCOMPARE(report.lines, QStringList());
    QVERIFY(!report.error);

    QCOMPARE(test_support::directory_contents(QStringLiteral("data")).keys(), all_backup_files());
    const QByteArray config = read(QStringLiteral("ui.json"));
    QCOMPARE(config, file_form(sim.config()));
    QVERIFY(config.startsWith(R"({"language": "ja", "title": "\u3088\u3046\u3053\u305d\u3000Velmora")"));
    QVERIFY(config.contains(R"("footer": "\u53d7\u4ed8 \ud83d\ude42 Reception\n9:00\u201318:00")"));
    for (const std::string &name : TerminalSim::resource_names())
        QCOMPARE(read(QString::fromStdString(name) + QStringLiteral(".json")), file_form(sim.resource(name)));
    // Printable ASCII throughout also means no raw line break, not even at the end of a file.
    for (const QByteArray &bytes : test_support::directory_contents(QStringLiteral("data")))
        QVERIFY(std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= 0x20 && c < 0x7f; }));
    // Whatever the backup used while writing must be gone from beside data/ by now.
    QCOMPARE(working_directory_entries(), QStringList{QStringLiteral("data")});

    const auto requests = sim.requests();
    // One configuration read and six resource reads.
    QCOMPARE(requests.size(), std::size_t(7));
    QCOMPARE(requests[0].path, std::string("/api/v1/face/getUIConfig"));
    QCOMPARE(requests[0].body, std::string());
    // Request 0 was the configuration, so request i belongs to name i - 1, which also fixes the
    // order of the reads. The pieces join to a body such as {"cmd": "MaskAlarm"}, with the space
    // after the colon.
    for (std::size_t i = 1; i < requests.size(); ++i)
        QCOMPARE(requests[i].body, R"({"cmd": ")" + TerminalSim::resource_names()[i - 1] + R"("})");
}

void TestSettingsCopy::apply_to_another_terminal()
{
    TerminalSim source;
    source.start();
    Json config = source.config();
    config["title"] = "別の端末の設定";
    config["volume"] = 35;
    // config is a copy, so the changes reach the simulator only when they are handed back here.
    source.set_config(config);
    TerminalSim target;
    target.start();
    // If both terminals started out equal, the equality checks after the apply would prove
    // nothing.
    QVERIFY(target.config() != source.config());

    WorkDir dir;
    QCOMPARE(ip::settings_copy::back_up(address_of(source), BackupStore(), kClient).result, Result::Done);
    // This is a new BackupStore, so what it applies can come only from the files the backup wrote.
    const Report report = ip::settings_copy::apply(address_of(target), BackupStore(), kClient);

    QCOMPARE(report.result, Result::Done);
    // This line comes with an apply even when nothing is sent, as the damaged backup test shows,
    // so it is no sign of success.
    QCOMPARE(report.lines, QStringList{QStringLiteral("setting_post_click")});
    QVERIFY(report.box);
    QCOMPARE(report.box->title, QStringLiteral("設定しました。"));
    QCOMPARE(report.box->text, address_of(target) + QStringLiteral("の設定しました。"));

    // (nlohmann values do not print through QCOMPARE)
    QVERIFY(target.config() == source.config());
    for (const std::string &name : TerminalSim::resource_names())
        QVERIFY2(target.resource(name) == source.resource(name), name.c_str());
    const auto requests = target.requests();
    QCOMPARE(requests.size(), std::size_t(7));
    QCOMPARE(requests[0].path, std::string("/api/v1/face/setUIConfig"));
    // The file goes out byte for byte, escapes included, rather than being parsed and written
    // anew.
    QCOMPARE(QByteArray::fromStdString(requests[0].body), read(QStringLiteral("ui.json")));
    for (std::size_t i = 1; i < requests.size(); ++i) {
        const std::string &name = TerminalSim::resource_names()[i - 1];
        QCOMPARE(requests[i].path, std::string("/api/v1/face/setUIResource"));
        QCOMPARE(requests[i].header("Content-Type"), std::string("application/json"));
        QCOMPARE(QByteArray::fromStdString(requests[i].body), read(QString::fromStdString(name) + ".json"));
    }
}

// Rows give the request to disturb, with the resource after a colon where one is meant, and the
// fault. The words "refused" and "unwritable" are handled by the test itself; the others go to
// Fault::parse. Failures early, midway and on the last read show that no partial result replaces
// the old backup.
void TestSettingsCopy::failed_backup_keeps_the_earlier_one_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("fault"); // "refused": terminal B is switched off
    QTest::addColumn<Result>("result");

    QTest::newRow("404 on the fourth read") << "getUIResource:MaskAndTempPass"
                                            << "404" << Result::NetworkFailure;
    QTest::newRow("500 on the configuration") << "getUIConfig"
                                              << "500" << Result::NetworkFailure;
    QTest::newRow("dropped on the last read") << "getUIResource:StartupLogo"
                                              << "drop" << Result::NetworkFailure;
    QTest::newRow("hung up on a read") << "getUIResource:MaskAlarm"
                                       << "close" << Result::NetworkFailure;
    QTest::newRow("switched off") << QString() << "refused" << Result::NetworkFailure;
    // Here the terminal does answer, but with something unusable, which counts as another failure
    // and not as a network one.
    QTest::newRow("configuration not JSON") << "getUIConfig"
                                            << "not-json" << Result::OtherFailure;
    QTest::newRow("configuration without data") << "getUIConfig"
                                                << "no-data" << Result::OtherFailure;
    QTest::newRow("resource not JSON") << "getUIResource:StrangerWarning"
                                       << "not-json" << Result::OtherFailure;
#ifdef Q_OS_UNIX
    // This row needs a real symbolic link; on Windows QFile::link makes a shortcut file instead.
    QTest::newRow("disk cannot be written") << QString() << "unwritable" << Result::OtherFailure;
#endif
}

void TestSettingsCopy::failed_backup_keeps_the_earlier_one()
{
    QFETCH(QString, request);
    QFETCH(QString, fault);
    QFETCH(Result, result);

    // Terminal A supplies the earlier backup. B gets a different title and logo, so a file taken
    // from B by mistake would differ from A's bytes.
    TerminalSim a;
    a.start();
    TerminalSim b;
    b.start();
    Json config = b.config();
    config["title"] = "端末B";
    b.set_config(config);
    b.set_resource("StartupLogo", Json{{"cmd", "StartupLogo"}, {"data", "B"}});

    WorkDir dir;
    QCOMPARE(ip::settings_copy::back_up(address_of(a), BackupStore(), kClient).result, Result::Done);
    if (fault == QStringLiteral("unwritable")) {
        // An entry of the old backup that cannot be carried over into the new one.
        QVERIFY(QFile::link(QStringLiteral("nowhere"), QStringLiteral("data/dangling")));
    }
    // Taken after the link is added and before the failing run, so the link belongs to the state
    // that must survive.
    const QMap<QString, QByteArray> before = test_support::directory_contents(QStringLiteral("data"));
    // A link whose target does not exist is listed only with QDir::System; without that flag its
    // loss would go unnoticed.
    const QStringList entries_before = QDir(QStringLiteral("data")).entryList(QDir::AllEntries | QDir::System);
    if (fault == QStringLiteral("refused"))
        b.stop();
    else if (!request.isEmpty())
        b.set_fault(request.toStdString(), *Fault::parse(fault.toStdString()));

    const Report report = ip::settings_copy::back_up(address_of(b), BackupStore(), kClient);

    QCOMPARE(report.result, result);
    // A failure fills one of the two fields: a network failure has a box and no error, any other
    // failure has an error and no box.
    QCOMPARE(report.box.has_value(), result == Result::NetworkFailure);
    QCOMPARE(report.error.has_value(), result == Result::OtherFailure);
    if (report.box)
        QCOMPARE(report.box->title, QStringLiteral("エラー"));
    QCOMPARE(test_support::directory_contents(QStringLiteral("data")), before);
    QCOMPARE(QDir(QStringLiteral("data")).entryList(QDir::AllEntries | QDir::System), entries_before);
    QCOMPARE(working_directory_entries(), QStringList{QStringLiteral("data")});
}

// An answer of 204 for one resource neither fails the backup nor removes that resource's file: the
// earlier file is carried over while the others are written from the terminal.
void TestSettingsCopy::backup_keeps_file_of_resource_without_data()
{
    TerminalSim sim;
    sim.start();
    sim.set_fault("getUIResource:MaskAlarm", *Fault::parse("204"));
    WorkDir dir;
    // Text that the simulator does not send, so an old file can be told from a new one.
    put_backup({{QStringLiteral("MaskAlarm.json"), "{\"from\": \"an earlier backup\"}"}});
    const Report report = ip::settings_copy::back_up(address_of(sim), BackupStore(), kClient);

    QCOMPARE(report.result, Result::Done);
    QCOMPARE(test_support::directory_contents(QStringLiteral("data")).keys(), all_backup_files());
    QCOMPARE(read(QStringLiteral("MaskAlarm.json")), QByteArray("{\"from\": \"an earlier backup\"}"));
    QCOMPARE(read(QStringLiteral("StartupLogo.json")), file_form(sim.resource("StartupLogo")));
    // The 204 did not stop the run: all seven requests went out.
    QCOMPARE(sim.requests().size(), std::size_t(7));
}

// Unlike a resource, a configuration answered with 204 ends the run: one request, a result of its
// own and a line instead of a box. The data directory exists afterwards but holds no files.
void TestSettingsCopy::configuration_read_without_data()
{
    TerminalSim sim;
    sim.start();
    sim.set_fault("getUIConfig", *Fault::parse("204"));
    WorkDir dir;
    const Report report = ip::settings_copy::back_up(address_of(sim), BackupStore(), kClient);

    QCOMPARE(report.result, Result::NoData);
    QCOMPARE(report.lines, QStringList{QStringLiteral("ネットワークエラーが発生しました")});
    QVERIFY(!report.box);
    QVERIFY(QFileInfo(QStringLiteral("data")).isDir());
    QCOMPARE(test_support::directory_contents(QStringLiteral("data")).size(), 0);
    QCOMPARE(sim.requests().size(), std::size_t(1));
}

// Half of a surrogate pair is not valid text by itself, and a conversion to UTF-8 or a strict
// parser would replace or refuse it. The backup has to keep it.
void TestSettingsCopy::lone_surrogate_is_kept()
{
    TerminalSim sim;
    sim.start();
    // In a raw string the backslashes stay as they are, so the terminal sends the escapes
    // themselves.
    const std::string answer =
        R"({"cmd": "MaskAlarm", "data": {"text": "a\uD800b", "tail": "\udfff", "pair": "\ud83d\ude42"}})";
    // Set as text because nlohmann's parser refuses a lone surrogate, so this answer could not be
    // built by parsing it into a Json value.
    sim.set_resource_text("MaskAlarm", answer);
    WorkDir dir;
    QCOMPARE(ip::settings_copy::back_up(address_of(sim), BackupStore(), kClient).result, Result::Done);
    QCOMPARE(
        read(QStringLiteral("MaskAlarm.json")),
        QByteArray(R"({"cmd": "MaskAlarm", "data": {"text": "a\ud800b", "tail": "\udfff", "pair": "\ud83d\ude42"}})"));
}

void TestSettingsCopy::each_request_goes_out_once_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<bool>("backup");
    QTest::newRow("read") << QStringLiteral("getUIConfig") << true;
    QTest::newRow("write") << QStringLiteral("setUIResource") << false;
}

void TestSettingsCopy::each_request_goes_out_once()
{
    QFETCH(QString, request);
    QFETCH(bool, backup);
    TerminalSim sim;
    sim.start();
    WorkDir dir;
    // Gives the apply case exactly one file to send and no configuration, so its first request is
    // the resource write. The backup case does not need the file.
    put_backup({{QStringLiteral("MaskAlarm.json"), R"({"cmd": "MaskAlarm"})"}});
    // The terminal reads the request and hangs up without a byte: a client that resends would send it again.
    sim.set_fault(request.toStdString(), *Fault::parse("close"));
    const Report report = backup ? ip::settings_copy::back_up(address_of(sim), BackupStore(), kClient)
                                 : ip::settings_copy::apply(address_of(sim), BackupStore(), kClient);

    QCOMPARE(report.result, Result::NetworkFailure);
    QCOMPARE(count_requests(sim, request.toStdString()), std::size_t(1));
    // The count above rules out a repeat of the same request; this one rules out any other request
    // after the failure.
    QCOMPARE(sim.requests().size(), std::size_t(1));
}

// The files column says which backup files exist, box holds the expected title or nothing when no
// box is due, and requests is how many reach the terminal. Together the rows show that success
// hangs on the answer to StartupLogo, not on the configuration.
void TestSettingsCopy::apply_outcomes_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("fault"); // on setUIResource
    QTest::addColumn<Result>("result");
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("requests");

    // The configuration is sent and accepted, yet without a logo answer the result stays
    // unconfirmed.
    QTest::newRow("only the configuration") << QStringList{"ui"} << QString() << Result::NotConfirmed << QString() << 1;
    QTest::newRow("logo answered 204") << QStringList{"ui", "StartupLogo"} << "204" << Result::NotConfirmed << QString()
                                       << 2;
    // A 600 is handled like the 204 above, as unconfirmed, whereas the 500 below is a network
    // failure.
    QTest::newRow("logo answered 600") << QStringList{"ui", "StartupLogo"} << "600" << Result::NotConfirmed << QString()
                                       << 2;
    // Files that are absent are skipped, so one logo file makes one request and is enough for
    // Done.
    QTest::newRow("logo without configuration")
        << QStringList{"StartupLogo"} << QString() << Result::Done << QStringLiteral("設定しました。") << 1;
    // Three files but two requests: the configuration passes, MaskAlarm gets the 500, and
    // StartupLogo is never sent.
    QTest::newRow("500 on the first resource") << QStringList{"ui", "MaskAlarm", "StartupLogo"} << "500"
                                               << Result::NetworkFailure << QStringLiteral("エラー") << 2;
}

void TestSettingsCopy::apply_outcomes()
{
    QFETCH(QStringList, files);
    QFETCH(QString, fault);
    QFETCH(Result, result);
    QFETCH(QString, box);
    QFETCH(int, requests);
    TerminalSim sim;
    sim.start();
    if (!fault.isEmpty())
        sim.set_fault("setUIResource", *Fault::parse(fault.toStdString()));
    WorkDir dir;
    for (const QString &name : files) {
        // The title is written as escapes so that the body check at the end can tell unchanged
        // bytes from decoded text. Other files get a body built from their name, for example
        // {"cmd": "StartupLogo"}.
        put_backup({{name + QStringLiteral(".json"), name == QStringLiteral("ui")
                                                         ? QByteArray(R"({"title": "\u30c6\u30b9\u30c8"})")
                                                         : R"({"cmd": ")" + name.toLatin1() + "\"}"}});
    }
    const Report report = ip::settings_copy::apply(address_of(sim), BackupStore(), kClient);

    QCOMPARE(report.result, result);
    // A missing box becomes a null QString, which compares equal to the empty string in the table.
    QCOMPARE(report.box ? report.box->title : QString(), box);
    if (result == Result::NetworkFailure) {
        QCOMPARE(report.box->text, address_of(sim) + kFailureBoxText);
        QCOMPARE(report.lines.size(), 2);
        // The fault is a bare status number in the failing row, so it completes the expected text
        // to "エラー :  HTTP 500".
        QVERIFY2(report.lines[1].startsWith(QStringLiteral("エラー :  HTTP ") + fault), qPrintable(report.lines[1]));
    } else {
        QCOMPARE(report.lines, QStringList{QStringLiteral("setting_post_click")});
    }
    QCOMPARE(sim.requests().size(), std::size_t(requests));
    // When present, the configuration is the first request.
    if (files.contains(QStringLiteral("ui")))
        QCOMPARE(sim.requests()[0].body, std::string(R"({"title": "\u30c6\u30b9\u30c8"})"));
}

void TestSettingsCopy::apply_sends_nothing_from_a_damaged_backup()
{
    TerminalSim sim;
    sim.start();
    WorkDir dir;
    // Two good files stand beside one cut off inside a string. An apply that read and sent file by
    // file would already have sent ui.json, so the whole backup must be checked before the first
    // request.
    put_backup({{QStringLiteral("ui.json"), "{}"},
                {QStringLiteral("AbnormalTemperature.json"), "{}"},
                {QStringLiteral("LivenessWarning.json"), "{\"cut"}});
    const Report report = ip::settings_copy::apply(address_of(sim), BackupStore(), kClient);

    QCOMPARE(report.result, Result::OtherFailure);
    QVERIFY(sim.requests().empty());
    QVERIFY(!report.box);
    QCOMPARE(report.lines, QStringList{QStringLiteral("setting_post_click")});
    // The message names the damaged file, with the separators of the platform.
    QVERIFY2(report.error->contains(QDir::toNativeSeparators(QStringLiteral("data/LivenessWarning.json"))),
             qPrintable(*report.error));
}

void TestSettingsCopy::clear_data()
{
    QTest::addColumn<bool>("directory");
    QTest::newRow("backup present") << true;
    QTest::newRow("directory gone") << false;
}

void TestSettingsCopy::clear()
{
    QFETCH(bool, directory);
    WorkDir dir;
    if (directory) {
        // The subdirectory is not something a backup writes; it checks that clearing removes
        // directories as well as files.
        QVERIFY(QDir().mkpath(QStringLiteral("data/extra")));
        for (const QString &file : all_backup_files())
            QVERIFY(test_support::write_file(QStringLiteral("data/") + file, "{}"));
    }
    const Report report = ip::settings_copy::clear(BackupStore());
    QCOMPARE(report.result, directory ? Result::Done : Result::OtherFailure);
    // Joins title and text so that one comparison covers both, and an absent box compares as
    // empty.
    QCOMPARE(report.box ? report.box->title + u'|' + report.box->text : QString(),
             directory ? QStringLiteral("設定クリア|設定をクリアしました") : QString());
    // Clearing empties the directory but keeps it, and a directory that was missing is not
    // created.
    QCOMPARE(QFileInfo(QStringLiteral("data")).isDir(), directory);
    if (directory)
        QCOMPARE(QDir(QStringLiteral("data")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
}

void TestSettingsCopy::silent_terminal_fails_within_the_limit()
{
    TerminalSim sim;
    sim.start();
    // Held past the client's limit; an answer after the limit would have completed the backup.
    sim.set_fault("getUIConfig", *Fault::parse("hold"));
    WorkDir dir;
    const Report report = ip::settings_copy::back_up(address_of(sim), BackupStore(), kClient);

    QCOMPARE(report.result, Result::NetworkFailure);
    QCOMPARE(report.box->text, address_of(sim) + kFailureBoxText);
    QCOMPARE(report.lines.size(), 1);
    QVERIFY2(report.lines[0].contains(QStringLiteral("timed out")), qPrintable(report.lines[0]));
    QCOMPARE(test_support::directory_contents(QStringLiteral("data")).size(), 0);
}

void TestSettingsCopy::several_terminals_at_once()
{
    // Worker threads, no event loop: the way the command-line program copies a fleet.
    std::vector<std::unique_ptr<TerminalSim>> sims;
    // Each simulator has its own title, so a backup that ended up in the wrong directory would be
    // noticed. The 300 ms delay makes the runs overlap and stays well under the client's 1000 ms
    // limit.
    for (int i = 0; i < 4; ++i) {
        sims.push_back(std::make_unique<TerminalSim>());
        sims.back()->start();
        Json config = sims.back()->config();
        config["title"] = "端末" + std::to_string(i);
        sims.back()->set_config(config);
        sims.back()->set_fault("getUIConfig", *Fault::parse("delay:300"));
    }
    WorkDir dir;
    // Sized before the threads start, so each worker assigns to an element of its own and the
    // vector never moves its storage under them.
    std::vector<Report> reports(sims.size());
    // Qt's own threads, as the tool's worker pool uses: the operations make Qt objects.
    std::vector<std::unique_ptr<QThread>> workers;
    for (std::size_t i = 0; i < sims.size(); ++i) {
        // i is captured by value because the loop goes on changing it while threads run; the rest
        // is captured by reference and outlives them through the wait below. Worker 2, for
        // example, writes to directory "2", so no two backups share files.
        workers.emplace_back(QThread::create([&, i] {
            reports[i] = ip::settings_copy::back_up(address_of(*sims[i]), BackupStore(QString::number(i)), kClient);
        }));
        workers.back()->start();
    }
    // All threads are waited for before the first comparison. A failing QCOMPARE returns from the
    // test, and destroying a QThread that is still running would abort the program.
    for (const std::unique_ptr<QThread> &worker : workers)
        worker->wait();
    for (std::size_t i = 0; i < sims.size(); ++i) {
        QCOMPARE(reports[i].result, Result::Done);
        QCOMPARE(test_support::read_file(QString::number(i) + QStringLiteral("/ui.json")),
                 file_form(sims[i]->config()));
    }
}

VELMORA_TEST_GUILESS_MAIN(TestSettingsCopy)
#include "tst_settings_copy.moc"
