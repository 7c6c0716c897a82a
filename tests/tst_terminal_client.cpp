#include "ip/json_reader.h"
#include "ip/terminal_client.h"
#include "terminal_sim/terminal_sim.h"

#include "test_support.h"

#include <QTcpServer>
#include <QTest>

using ip::Answer;
using ip::JsonValue;
using ip::NetworkFailure;
using ip::Outcome;
using ip::TerminalClient;
using terminal_sim::Fault;
using terminal_sim::TerminalSim;
using test_support::address_of;

Q_DECLARE_METATYPE(Fault)

namespace {

const Answer *answer_of(const Outcome &outcome)
{
    return std::get_if<Answer>(&outcome);
}

QString failure_text(const Outcome &outcome)
{
    const auto *failure = std::get_if<NetworkFailure>(&outcome);
    return failure ? failure->text : QString();
}

} // namespace

class TestTerminalClient : public QObject
{
    Q_OBJECT

private slots:
    void request_url();
    void requests_carry_header_and_bodies();
    void requests_stand_alone();
    void outcome_classes_data();
    void outcome_classes();
    void refused_connection();
    void address_tail_is_kept_verbatim();
    void silent_terminal_times_out();
    void body_decoded_by_declared_charset();
};

void TestTerminalClient::request_url()
{
    QCOMPARE(TerminalClient::request_url(QStringLiteral("192.168.1.100:8080"), "getUIConfig"),
             QStringLiteral("http://192.168.1.100:8080/api/v1/face/getUIConfig"));
    QCOMPARE(TerminalClient::request_url(QStringLiteral("192.168.1.1 abc"), "setUIResource"),
             QStringLiteral("http://192.168.1.1 abc/api/v1/face/setUIResource"));
}

void TestTerminalClient::requests_carry_header_and_bodies()
{
    TerminalSim sim;
    sim.start();
    TerminalClient client;
    const QString address = address_of(sim);

    const Outcome config = client.read_config(address);
    QVERIFY2(answer_of(config), qPrintable(failure_text(config)));
    QCOMPARE(answer_of(config)->status, 200);
    const JsonValue answer = ip::parse_json(answer_of(config)->body.toStdString());
    QVERIFY(answer.find("data"));
    QCOMPARE(answer.find("data")->find("welcome_text")->as_string(), std::string("顔をカメラに向けてください"));

    const Outcome resource = client.read_resource(address, "AbnormalTemperature");
    QVERIFY(answer_of(resource));
    QCOMPARE(answer_of(resource)->status, 200);

    JsonValue new_config(JsonValue::Object{});
    new_config.set("title", "受付");
    new_config.set("volume", 10);
    QVERIFY(answer_of(client.write_config(address, new_config)));
    JsonValue logo(JsonValue::Object{});
    logo.set("cmd", "StartupLogo");
    logo.set("data", JsonValue(JsonValue::Object{{"image", "iVBOR"}}));
    const Outcome written = client.write_resource(address, logo);
    QVERIFY(answer_of(written));
    QCOMPARE(answer_of(written)->status, 200);

    const std::vector<terminal_sim::Request> requests = sim.requests();
    QCOMPARE(requests.size(), std::size_t(4));
    const char *paths[] = {"/api/v1/face/getUIConfig", "/api/v1/face/getUIResource", "/api/v1/face/setUIConfig",
                           "/api/v1/face/setUIResource"};
    const char *bodies[] = {"", R"({"cmd": "AbnormalTemperature"})", R"({"title": "\u53d7\u4ed8", "volume": 10})",
                            R"({"cmd": "StartupLogo", "data": {"image": "iVBOR"}})"};
    for (std::size_t i = 0; i < requests.size(); ++i) {
        QCOMPARE(requests[i].method, std::string("POST"));
        QCOMPARE(requests[i].path, std::string(paths[i]));
        QCOMPARE(requests[i].header("Content-Type"), std::string("application/json"));
        QCOMPARE(requests[i].body, std::string(bodies[i]));
        QCOMPARE(requests[i].header("Content-Length"), std::to_string(requests[i].body.size()));
        QVERIFY(requests[i].header("Cookie").empty());
    }
    QCOMPARE(requests[1].body.size(), std::size_t(30));
    QCOMPARE(sim.config()["title"].get<std::string>(), std::string("受付"));
}

void TestTerminalClient::requests_stand_alone()
{
    TerminalSim sim;
    sim.start();
    TerminalClient client;
    for (int i = 0; i < 3; ++i)
        QVERIFY(answer_of(client.read_config(address_of(sim))));
    const auto requests = sim.requests();
    QCOMPARE(requests.size(), std::size_t(3));
    // A new connection, hence a new client port, for every request.
    QVERIFY(requests[0].header("REMOTE_PORT") != requests[1].header("REMOTE_PORT"));
    QVERIFY(requests[1].header("REMOTE_PORT") != requests[2].header("REMOTE_PORT"));
}

void TestTerminalClient::outcome_classes_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("status"); // 0: a network failure

    QTest::newRow("204 is an answer") << *Fault::parse("204") << 204;
    QTest::newRow("302 is not followed") << *Fault::parse("302") << 302;
    QTest::newRow("399 is an answer") << *Fault::parse("399") << 399;
    QTest::newRow("400 fails") << *Fault::parse("400") << 0;
    QTest::newRow("404 fails") << *Fault::parse("404") << 0;
    QTest::newRow("500 fails") << *Fault::parse("500") << 0;
    QTest::newRow("599 fails") << *Fault::parse("599") << 0;
    QTest::newRow("600 is an answer") << *Fault::parse("600") << 600;
    QTest::newRow("999 is an answer") << *Fault::parse("999") << 999;
    QTest::newRow("not JSON is an answer") << *Fault::parse("not-json") << 200;
    QTest::newRow("closed mid-answer fails") << *Fault::parse("drop") << 0;
    QTest::newRow("hung up without a byte fails") << *Fault::parse("close") << 0;
}

void TestTerminalClient::outcome_classes()
{
    QFETCH(Fault, fault);
    QFETCH(int, status);
    TerminalSim sim;
    sim.start();
    sim.set_fault("getUIResource", fault);
    TerminalClient client;
    const Outcome outcome = client.read_resource(address_of(sim), "MaskAlarm");
    if (status == 0) {
        QVERIFY2(!answer_of(outcome), "a failure was classed as an answer");
        QVERIFY(!failure_text(outcome).isEmpty());
        QVERIFY2(failure_text(outcome).contains(QStringLiteral("/api/v1/face/getUIResource")),
                 qPrintable(failure_text(outcome)));
        // Whatever the failure, the request went out once: nothing is resent.
        QCOMPARE(sim.requests().size(), std::size_t(1));
    } else {
        QVERIFY2(answer_of(outcome), qPrintable(failure_text(outcome)));
        QCOMPARE(answer_of(outcome)->status, status);
    }
}

void TestTerminalClient::refused_connection()
{
    // A port that was free a moment ago: nothing listens there.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();

    TerminalClient client;
    const Outcome outcome = client.read_config(QStringLiteral("127.0.0.1:%1").arg(port));
    QVERIFY(!answer_of(outcome));
    QVERIFY2(failure_text(outcome).contains(QStringLiteral("refused"), Qt::CaseInsensitive),
             qPrintable(failure_text(outcome)));
}

void TestTerminalClient::address_tail_is_kept_verbatim()
{
    TerminalSim sim;
    sim.start();
    TerminalClient client;
    const Outcome outcome = client.read_config(address_of(sim) + QStringLiteral(" abc"));
    QVERIFY(!answer_of(outcome));
    QVERIFY2(failure_text(outcome).contains(address_of(sim) + QStringLiteral(" abc")),
             qPrintable(failure_text(outcome)));
    QVERIFY(sim.requests().empty());
}

void TestTerminalClient::silent_terminal_times_out()
{
    TerminalSim sim;
    sim.start();
    sim.set_fault("getUIConfig", *Fault::parse("delay:5000"));
    TerminalClient client(std::chrono::milliseconds(300));
    const Outcome outcome = client.read_config(address_of(sim));
    // Had the client waited for the late answer, it would have been a 200.
    QVERIFY(!answer_of(outcome));
    QVERIFY2(failure_text(outcome).contains(QStringLiteral("timed out")), qPrintable(failure_text(outcome)));
}

void TestTerminalClient::body_decoded_by_declared_charset()
{
    TerminalSim sim;
    sim.start();
    sim.set_fault("getUIConfig", *Fault::parse("charset:Shift_JIS"));
    TerminalClient client;
    const Outcome outcome = client.read_config(address_of(sim));
    QVERIFY(answer_of(outcome));
    const JsonValue answer = ip::parse_json(answer_of(outcome)->body.toStdString());
    QCOMPARE(answer.find("data")->find("welcome_text")->as_string(), std::string("顔をカメラに向けてください"));
}

QTEST_GUILESS_MAIN(TestTerminalClient)
#include "tst_terminal_client.moc"
