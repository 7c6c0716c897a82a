/*
 * Drives a TerminalClient against a local TerminalSim and checks both ends: the Outcome the client
 * returns and the requests or configuration the simulator recorded. A typical test starts its own
 * simulator, sets a configuration or a Fault under a request name, makes the client call, and only
 * then reads the simulator back. Slots ending in _data fill the rows that their namesakes fetch.
 * The last pair goes round the client's writer with a raw socket, so that the simulator's own
 * handling of odd JSON is pinned too.
 */
#include "fileio/charset.h"
#include "json/json_reader.h"
#include "ip/terminal_client.h"
#include "terminal_sim/terminal_sim.h"

#include "test_support.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <cerrno>
#include <system_error>

using ip::Answer;
using json::JsonValue;
using ip::NetworkFailure;
using ip::Outcome;
using ip::TerminalClient;
using terminal_sim::Fault;
using terminal_sim::TerminalSim;
using test_support::address_of;

// Lets a Fault travel in a QVariant, which addColumn<Fault> and QFETCH(Fault, ...) rely on. It has
// to stand outside any namespace and ahead of those uses.
Q_DECLARE_METATYPE(Fault)

namespace {

// Null when the outcome holds something other than an Answer. The pointer leads into the outcome
// itself, so keep the outcome in a variable before reading fields; a temporary will do only for a
// null check within the same expression.
const Answer *answer_of(const Outcome &outcome)
{
    return std::get_if<Answer>(&outcome);
}

// Gives an empty string for an answer, so a check can build its message from it whether or not the
// check passes.
QString failure_text(const Outcome &outcome)
{
    const auto *failure = std::get_if<NetworkFailure>(&outcome);
    return failure ? failure->text : QString();
}

// Posts a body as it is, which our own writer could never send (repeated names, broken text); the status.
int post_raw(const TerminalSim &sim, const std::string &request, const QByteArray &body)
{
    // Uses the blocking waitFor calls, so no event loop has to run. A result of -1 means that no
    // connection came about, and 0 that no status number could be read.
    QTcpSocket socket;
    socket.connectToHost(QString::fromStdString(sim.host()), static_cast<quint16>(sim.port()));
    if (!socket.waitForConnected(30000))
        return -1;
    // The length counts the bytes of the body as given, so a JSON text that breaks off early still
    // arrives as a complete HTTP request and is judged as JSON, not as a short transfer.
    socket.write("POST /api/v1/face/" + QByteArray::fromStdString(request) +
                 " HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
                 "\r\n\r\n" + body);
    QByteArray answer;
    // Reads until the other end closes the connection or stays silent for 30 seconds; the answer's
    // own length is not looked at.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(30000))
        answer += socket.readAll();
    // Bytes that arrived together with the close are still buffered after the loop has ended.
    answer += socket.readAll();
    // "HTTP/1.1 400 Bad Request" splits at the spaces, and the second piece gives 400. value()
    // yields an empty array if there is no such piece, which becomes 0.
    const QList<QByteArray> status_line = answer.left(answer.indexOf("\r\n")).split(' ');
    return status_line.value(1).toInt();
}

} // namespace

// Qt Test runs each private slot as a test, calling the matching _data slot first. The class has
// no data members, so no test depends on what another left behind.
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
    void every_wait_is_bounded_data();
    void every_wait_is_bounded();
    void addresses_are_read_as_decimal_numbers_data();
    void addresses_are_read_as_decimal_numbers();
    void body_decoded_by_declared_charset_data();
    void body_decoded_by_declared_charset();
    void stand_in_keeps_the_written_form_data();
    void stand_in_keeps_the_written_form();
};

void TestTerminalClient::request_url()
{
    QCOMPARE(TerminalClient::request_url(QStringLiteral("192.168.1.100:8080"), "getUIConfig"),
             QStringLiteral("http://192.168.1.100:8080/api/v1/face/getUIConfig"));
    // The address goes into the URL as typed: the space is neither escaped nor cut off.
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
    // QVERIFY2 leaves the test function when it fails, so the dereference on the next line is
    // reached only with an answer.
    QVERIFY2(answer_of(config), qPrintable(failure_text(config)));
    QCOMPARE(answer_of(config)->status, 200);
    const json::JsonValue answer = json::parse_json(answer_of(config)->body.toStdString());
    QVERIFY(answer.find("data"));
    QCOMPARE(answer.find("data")->find("welcome_text")->as_string(), std::string("顔をカメラに向けてください"));

    const Outcome resource = client.read_resource(address, "AbnormalTemperature");
    QVERIFY(answer_of(resource));
    QCOMPARE(answer_of(resource)->status, 200);

    // The bodies are compared as text further down, so the order of the set() calls matters: title
    // first, then volume.
    json::JsonValue new_config(json::JsonValue::Object{});
    new_config.set("title", "受付");
    new_config.set("volume", 10);
    QVERIFY(answer_of(client.write_config(address, new_config)));
    json::JsonValue logo(json::JsonValue::Object{});
    logo.set("cmd", "StartupLogo");
    logo.set("data", json::JsonValue(json::JsonValue::Object{{"image", "iVBOR"}}));
    const Outcome written = client.write_resource(address, logo);
    QVERIFY(answer_of(written));
    QCOMPARE(answer_of(written)->status, 200);

    // Recorded in the order of the four calls above, which the two tables below follow index by
    // index.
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
        // Holds for the empty body as well: the header must be there and say 0.
        QCOMPARE(requests[i].header("Content-Length"), std::to_string(requests[i].body.size()));
        QVERIFY(requests[i].header("Cookie").empty());
    }
    // 9 characters up to the value's opening quote, 19 for AbnormalTemperature and 2 to close make
    // 30; without the space after the colon it would be 29.
    QCOMPARE(requests[1].body.size(), std::size_t(30));
    QCOMPARE(sim.config()["title"].get<std::string>(), std::string("受付"));
}

void TestTerminalClient::requests_stand_alone()
{
    TerminalSim sim;
    sim.start();
    // One client serves all three calls, so a connection kept open between them would show up as a
    // repeated port.
    TerminalClient client;
    for (int i = 0; i < 3; ++i)
        QVERIFY(answer_of(client.read_config(address_of(sim))));
    const auto requests = sim.requests();
    // Checked before the list is indexed below.
    QCOMPARE(requests.size(), std::size_t(3));
    // A new connection, hence a new client port, for every request.
    QVERIFY(requests[0].header("REMOTE_PORT") != requests[1].header("REMOTE_PORT"));
    QVERIFY(requests[1].header("REMOTE_PORT") != requests[2].header("REMOTE_PORT"));
}

void TestTerminalClient::outcome_classes_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("status"); // 0: a network failure

    // The rows sit on both edges of the failing range: 399 and 600 are answers, 400 and 599 are
    // failures. A 302 comes back as it is, without a second request to its target.
    QTest::newRow("204 is an answer") << *Fault::parse("204") << 204;
    QTest::newRow("302 is not followed") << *Fault::parse("302") << 302;
    QTest::newRow("399 is an answer") << *Fault::parse("399") << 399;
    QTest::newRow("400 fails") << *Fault::parse("400") << 0;
    QTest::newRow("404 fails") << *Fault::parse("404") << 0;
    QTest::newRow("500 fails") << *Fault::parse("500") << 0;
    QTest::newRow("599 fails") << *Fault::parse("599") << 0;
    QTest::newRow("600 is an answer") << *Fault::parse("600") << 600;
    QTest::newRow("999 is an answer") << *Fault::parse("999") << 999;
    // The class depends on the status alone; whether the body parses is left to the caller.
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
    // The fault is tied to a request name, so it has to name the request that read_resource sends.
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
    // Without a port argument the system picks a free one. It must be read before close(), since
    // serverPort() gives 0 once the server no longer listens.
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();

    TerminalClient client;
    const Outcome outcome = client.read_config(QStringLiteral("127.0.0.1:%1").arg(port));
    QVERIFY(!answer_of(outcome));
    // The system's own words for a refusal, in the system's language.
#ifdef _WIN32
    const int refused = 10061; // WSAECONNREFUSED
#else
    const int refused = ECONNREFUSED;
#endif
    // The message comes in the system's local encoding and may end in a line break on Windows,
    // hence the conversion and the trimming.
    const QString words = QString::fromLocal8Bit(std::system_category().message(refused).c_str()).trimmed();
    QVERIFY2(failure_text(outcome).contains(words), qPrintable(failure_text(outcome)));
    QVERIFY(!failure_text(outcome).contains(u'\n'));
    // What programs read has the same failure with the system's reason in English, whatever the locale.
    const auto *failure = std::get_if<NetworkFailure>(&outcome);
    QVERIFY(failure);
    QVERIFY2(failure->for_programs().startsWith(failure_text(outcome).section(QStringLiteral(": "), 0, 1)),
             qPrintable(failure->for_programs()));
    QVERIFY2(failure->failure.detail.contains(words), qPrintable(failure->failure.detail));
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
    // The address was turned down before anything reached the simulator, not cut to its valid
    // front part.
    QVERIFY(sim.requests().empty());
}

void TestTerminalClient::every_wait_is_bounded_data()
{
    // With a silence limit of 0.3 s (so 3.6 s in all): the request, the fault of the stand-in, and what
    // must come of it: a status, or a part of the failure text.
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("expected");

    const QStringList requests{QStringLiteral("getUIConfig"), QStringLiteral("getUIResource"),
                               QStringLiteral("setUIConfig"), QStringLiteral("setUIResource")};
    // 1,000,000 bytes at 50 a second would take 20,000 seconds, so only the overall limit can end
    // that row. 20,000 bytes at 20,000 a second take about one second: over three times the
    // silence limit, yet well within 3.6 seconds.
    for (const QString &request : requests) {
        // Silent for 3 s after the request: long past the limit, counted from the request's last byte.
        QTest::addRow("%s silent", qPrintable(request)) << request << QStringLiteral("delay:3000")
                                                        << QStringLiteral("nothing received for 0.3 seconds");
        // 5 bytes every 0.1 s of a 1 MB answer: never silent, and never done.
        QTest::addRow("%s trickles forever", qPrintable(request))
            << request << QStringLiteral("trickle:50:1000000") << QStringLiteral("longer than 3.6 seconds in all");
        // 20 KB at 20 KB/s: slower than the silence limit allows for the whole, steady enough to go through.
        QTest::addRow("%s slow but steady", qPrintable(request))
            << request << QStringLiteral("trickle:20000:20000") << QStringLiteral("200");
    }
}

void TestTerminalClient::every_wait_is_bounded()
{
    QFETCH(QString, request);
    QFETCH(QString, fault);
    QFETCH(QString, expected);
    TerminalSim sim;
    sim.start();
    sim.set_fault(request.toStdString(), *Fault::parse(fault.toStdString()));
    // The expected texts quote 0.3 and 3.6 seconds, twelve times the former, so a change here has
    // to be carried into the rows.
    const TerminalClient client(std::chrono::milliseconds(300));
    const QString address = address_of(sim);
    Outcome outcome;
    // The last branch takes whatever name is left. A new name among the rows needs its own branch,
    // or its fault would be set on one request while another is sent.
    if (request == QStringLiteral("getUIConfig"))
        outcome = client.read_config(address);
    else if (request == QStringLiteral("getUIResource"))
        outcome = client.read_resource(address, "AbnormalTemperature");
    else if (request == QStringLiteral("setUIConfig"))
        outcome = client.write_config(address, json::JsonValue(json::JsonValue::Object{{"volume", 1}}));
    else
        outcome = client.write_resource(address, json::JsonValue(json::JsonValue::Object{{"cmd", "StartupLogo"}}));
    // The column holds either the status 200 or a piece of the failure text.
    if (expected == QStringLiteral("200")) {
        QVERIFY2(answer_of(outcome), qPrintable(failure_text(outcome)));
        QCOMPARE(answer_of(outcome)->status, 200);
    } else {
        QVERIFY(!answer_of(outcome));
        QVERIFY2(failure_text(outcome).contains(expected), qPrintable(failure_text(outcome)));
    }
}

void TestTerminalClient::addresses_are_read_as_decimal_numbers_data()
{
    // How the address is written, with PORT for the stand-in's port; whether it reaches the stand-in.
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("reaches");
    QTest::newRow("plain") << QStringLiteral("127.0.0.1:PORT") << true;
    // A resolver reads "010" as octal; a person typing it means ten.
    QTest::newRow("zero-padded") << QStringLiteral("127.000.000.001:0PORT") << true;
    // Read in decimal the last number is 10; in octal it would be 8.
    QTest::newRow("zero-padded, not octal") << QStringLiteral("127.0.0.010:PORT") << false;
    QTest::newRow("a name") << QStringLiteral("localhost:PORT") << false;
    QTest::newRow("hexadecimal") << QStringLiteral("0x7f.0.0.1:PORT") << false;
    QTest::newRow("one number") << QStringLiteral("2130706433:PORT") << false;
    // Above 65535, the highest port. There is no PORT in it to replace, so it goes to the client
    // unchanged.
    QTest::newRow("port out of range") << QStringLiteral("127.0.0.1:99999") << false;
}

void TestTerminalClient::addresses_are_read_as_decimal_numbers()
{
    // Used twice: a copy gets the real port, because replace() changes its string in place, and
    // the original supplies the first nine characters sought in the message. None of the failing
    // rows has PORT within those nine.
    QFETCH(QString, address);
    QFETCH(bool, reaches);
    TerminalSim sim;
    sim.start();
    // 127.0.0.10 is another address of this machine: nothing listens there on the stand-in's port.
    const Outcome outcome =
        TerminalClient(std::chrono::milliseconds(1000))
            .read_config(QString(address).replace(QStringLiteral("PORT"), QString::number(sim.port())));
    QCOMPARE(answer_of(outcome) != nullptr, reaches);
    // Shows that a refused address caused no traffic, beyond the client merely reporting a
    // failure.
    QCOMPARE(sim.requests().size(), std::size_t(reaches ? 1 : 0));
    // Messages keep the address as it was typed.
    if (!reaches)
        QVERIFY2(failure_text(outcome).contains(QString(address).left(9)), qPrintable(failure_text(outcome)));
}

void TestTerminalClient::body_decoded_by_declared_charset_data()
{
    QTest::addColumn<QString>("charset");
    QTest::addColumn<QByteArray>("table"); // 表 in that charset: Shift_JIS's second byte is a backslash
    // 0x5c is the backslash in ASCII, so JSON parsed before decoding would take the second half of
    // this character for the start of an escape.
    QTest::newRow("Shift_JIS") << "Shift_JIS" << QByteArray("\x95\x5c");
    QTest::newRow("Windows-31J, an alias") << "Windows-31J" << QByteArray("\x95\x5c");
    QTest::newRow("EUC-JP") << "EUC-JP" << QByteArray("\xc9\xbd");
    QTest::newRow("UTF-8") << "utf-8" << QByteArray("\xe8\xa1\xa8");
}

void TestTerminalClient::body_decoded_by_declared_charset()
{
    QFETCH(QString, charset);
    QFETCH(QByteArray, table);
    // The stand-in answers in these very bytes, on every platform.
    QCOMPARE(fileio::encode_charset(QStringLiteral("表"), charset.toLatin1()).value_or(QByteArray()), table);

    TerminalSim sim;
    sim.start();
    terminal_sim::Json config = sim.config();
    // The text holds 表 and also one real backslash, doubled here only for C++. Both must survive,
    // which needs the body decoded first and its escapes resolved afterwards.
    config["welcome_text"] = "表示名\\を確認";
    sim.set_config(config);
    sim.set_fault("getUIConfig", *Fault::parse("charset:" + charset.toStdString()));
    TerminalClient client;
    const Outcome outcome = client.read_config(address_of(sim));
    QVERIFY(answer_of(outcome));
    // The body is already decoded text; toStdString() hands it to the parser as UTF-8, whatever
    // charset went over the wire.
    const json::JsonValue answer = json::parse_json(answer_of(outcome)->body.toStdString());
    QCOMPARE(answer.find("data")->find("welcome_text")->as_string(), std::string("表示名\\を確認"));
}

// The stand-in keeps a configuration as it was written: members in their order, a repeated name in its first
// place with its last value; what is not one JSON object is refused and changes nothing.
void TestTerminalClient::stand_in_keeps_the_written_form_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("kept");

    // Must match the configuration the test sets before posting, in the compact form that dump()
    // writes.
    const QByteArray before = R"({"title":"before"})";
    QTest::newRow("order") << QByteArray(R"({"z": 1, "a": {"y": [{"k": 1, "c": null}], "b": 2.5}, "m": "値"})") << 200
                           << QByteArray(R"({"z":1,"a":{"y":[{"k":1,"c":null}],"b":2.5},"m":"値"})");
    // a stays ahead of b, where it first stood, but carries the later value 3.
    QTest::newRow("repeated name") << QByteArray(R"({"a": 1, "b": 2, "a": 3})") << 200
                                   << QByteArray(R"({"a":3,"b":2})");
    // The later value replaces the earlier one whole: nothing of the first object under a is
    // merged into the array.
    QTest::newRow("repeated nested") << QByteArray(R"({"a": {"x": 1, "y": 2, "x": {"q": 0}}, "b": [], "a": [true]})")
                                     << 200 << QByteArray(R"({"a":[true],"b":[]})");
    // The same rule one level down: x keeps its place before y and takes the later object.
    QTest::newRow("repeated inside") << QByteArray(R"({"a": {"x": 1, "y": 2, "x": {"q": 0}}})") << 200
                                     << QByteArray(R"({"a":{"x":{"q":0},"y":2}})");
    QTest::newRow("not an object") << QByteArray("[1, 2]") << 400 << before;
    QTest::newRow("cut short") << QByteArray(R"({"a": [1, )") << 400 << before;
    // The first object is complete in itself, yet the text after it makes the whole body refused.
    QTest::newRow("text after") << QByteArray(R"({"a": 1} {"b": 2})") << 400 << before;
}

void TestTerminalClient::stand_in_keeps_the_written_form()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, kept);

    TerminalSim sim;
    sim.start();
    sim.set_config(terminal_sim::Json{{"title", "before"}});
    // post_raw returns after reading the answer, so the write has been dealt with by the time the
    // configuration is looked at.
    QCOMPARE(post_raw(sim, "setUIConfig", body), status);
    QCOMPARE(QByteArray::fromStdString(sim.config().dump()), kept);
    // What a read answers is the same configuration, whole.
    const Outcome read = TerminalClient().read_config(address_of(sim));
    QVERIFY2(answer_of(read), qPrintable(failure_text(read)));
    // Compared as whole text, so the order of the members counts here too. In the refused rows
    // this shows that reads still answer the earlier configuration.
    QCOMPARE(answer_of(read)->body.toUtf8(), R"({"code":0,"msg":"success","data":)" + kept + "}");
}

// The include that follows brings in the moc output, needed here because a class with Q_OBJECT is
// defined in a source file; it has to come after the class.
VELMORA_TEST_GUILESS_MAIN(TestTerminalClient)
#include "tst_terminal_client.moc"
