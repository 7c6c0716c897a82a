/*
 * Runs a small HTTP server on a loopback address that answers four UI requests from a
 * configuration and a set of resources kept in memory. An accepting thread hands each connection
 * to a thread of its own, which reads one request, lets handle() record it and look for a matching
 * fault, and writes the reply that answer() or the fault produced. State shared with the caller's
 * thread is guarded by m_mutex, and m_stopping wakes the waits of delayed, held and trickled
 * replies. Bodies are parsed by a builder that stays fast with very many members. start() returns
 * once the port is bound, and stop() ends and joins every thread.
 */
#include "terminal_sim/terminal_sim.h"

#include "fileio/charset.h"

#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <stdexcept>
#include <unordered_map>

namespace terminal_sim {
namespace {

// answer_connection() lets a request through to handle() after matching this prefix, so
// fault_for() and answer() can cut it off with substr() without checking the length again.
const std::string kPrefix = "/api/v1/face/";

std::string lower(std::string text)
{
    // The parameter is unsigned char because tolower() is undefined for negative values, which
    // bytes above 0x7F would be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A start-up logo as a terminal would hold it: a PNG of a few hundred kilobytes, in base64.
std::string startup_logo_png_base64()
{
    QImage image(800, 480, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 800, 480);
    gradient.setColorAt(0, QColor(0x1e, 0x2a, 0x38));
    gradient.setColorAt(1, QColor(0x3a, 0x7c, 0xa5));
    painter.fillRect(image.rect(), gradient);
    painter.setRenderHint(QPainter::Antialiasing);
    // Hues run from 0 to 351 and the radii from 20 by 12 up to 254 by 207, so the largest ellipse
    // still lies inside the 800 by 480 image.
    for (int i = 0; i < 40; ++i) {
        painter.setPen(QPen(QColor::fromHsv((i * 9) % 360, 160, 240), 3));
        painter.drawEllipse(QPointF(400, 240), 20.0 + i * 6, 12.0 + i * 5);
    }
    // Painting must be finished before save() reads the image.
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png.toBase64().toStdString();
}

// This is both the stored and the sent form of a resource: a read dumps the whole object, so code
// and msg are part of the state.
Json resource_answer(const std::string &name, Json data)
{
    return Json{{"code", 0}, {"msg", "success"}, {"cmd", name}, {"data", std::move(data)}};
}

// Carries no data member, so it serves as the answer to a successful write and also as the reply
// of the NoData fault.
Json ok_answer()
{
    return Json{{"code", 0}, {"msg", "success"}};
}

Json error_answer(int code, const std::string &message)
{
    return Json{{"code", code}, {"msg", message}};
}

// Builds the value of a request's body in one pass. The library's own parser looks every member name up
// in the ordered object it fills, one by one, which made a configuration of many members take minutes;
// here each open object keeps its names in a hash beside it. A repeated name keeps its first place and
// takes the last value, as the library's parser does.
class BodyBuilder final : public nlohmann::json_sax<Json>
{
public:
    // Moves the tree out, so it is to be called once, after a parse that succeeded.
    Json take() { return std::move(m_root); }

    // Each callback returns true to let the parser go on; false would end the parse and make
    // sax_parse() fail.
    bool null() override { return add(Json(nullptr)); }
    bool boolean(bool value) override { return add(Json(value)); }
    bool number_integer(number_integer_t value) override { return add(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return add(Json(value)); }
    bool number_float(number_float_t value, const string_t &) override { return add(Json(value)); }
    bool string(string_t &value) override { return add(Json(std::move(value))); }
    bool binary(binary_t &value) override { return add(Json::binary(std::move(value))); }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool key(string_t &name) override
    {
        // The name arrives before its value, so it waits here until place() uses it for the member
        // it finds or adds.
        m_open.back().key = std::move(name);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }
    // False ends the parse, which parse_body() turns into a discarded value.
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override { return false; }

private:
    // One container still being filled. value points into the tree under m_root, key is the name
    // read last, and names maps each member name to its index in the object; for an array the last
    // two stay empty.
    struct Open {
        Json *value;
        std::string key;
        std::unordered_map<std::string, std::size_t> names;
    };

    // Where the next value goes: the root, the end of the innermost array, or its object's member.
    Json &place()
    {
        if (m_open.empty())
            return m_root;
        Open &open = m_open.back();
        if (open.value->is_array()) {
            // Appends a null element that the caller overwrites at once.
            open.value->get_ref<Json::array_t &>().emplace_back();
            return open.value->get_ref<Json::array_t &>().back();
        }
        // The library's ordered object derives from a vector of pairs. Appending through that base
        // skips the name search its own emplace() makes, so the hash in names has to be the check
        // for duplicates.
        auto &members =
            static_cast<std::vector<std::pair<const std::string, Json>> &>(open.value->get_ref<Json::object_t &>());
        // For {"a":1,"b":2,"a":3} the names get the indexes 0 and 1; the second "a" adds nothing
        // and returns index 0, so the result is a=3, b=2. try_emplace() copies the name into the
        // hash, which leaves open.key whole to be moved into the new member.
        const auto [at, added] = open.names.try_emplace(open.key, members.size());
        if (added)
            members.emplace_back(std::move(open.key), Json());
        return members[at->second].second;
    }

    bool add(Json value)
    {
        place() = std::move(value);
        return true;
    }

    // A container's place in its parent stays put while it is open: only the innermost one grows.
    bool open(Json empty)
    {
        Json &value = place();
        value = std::move(empty);
        // The address is that of the value in the tree, not of anything in m_open, so it stays
        // good when m_open reallocates.
        m_open.push_back({&value, {}, {}});
        return true;
    }

    bool close()
    {
        // The finished container already sits in its parent, so there is nothing to store; the
        // parent becomes the innermost one again.
        m_open.pop_back();
        return true;
    }

    Json m_root;
    std::vector<Open> m_open;
};

// The body as JSON; a discarded value when it is not.
Json parse_body(const std::string &body)
{
    // A discarded value differs from a null one: the body "null" is valid JSON and comes back as
    // null, while an empty body or text after the value comes back as discarded.
    BodyBuilder builder;
    try {
        if (Json::sax_parse(body, &builder))
            return builder.take();
    } catch (const std::exception &) {
    }
    return Json(Json::value_t::discarded);
}

} // namespace

std::string Request::header(const std::string &name) const
{
    // Headers are searched in order of arrival, so the first of several with the same name wins. A
    // header present with an empty value looks the same as an absent one.
    const std::string wanted = lower(name);
    for (const auto &[key, value] : headers) {
        if (lower(key) == wanted)
            return value;
    }
    return {};
}

// Fixed words are compared first, then the prefixes, and what remains must be a status number.
// Number conversions throw on text without digits or out of range, and the catch at the end turns
// that into nullopt.
std::optional<Fault> Fault::parse(const std::string &text)
{
    Fault fault;
    if (text == "not-json") {
        fault.kind = Kind::NotJson;
        return fault;
    }
    if (text == "no-data") {
        fault.kind = Kind::NoData;
        return fault;
    }
    if (text == "drop") {
        fault.kind = Kind::Drop;
        return fault;
    }
    if (text == "close") {
        fault.kind = Kind::Close;
        return fault;
    }
    // The prefix is 8 characters long. A bare "charset:" fails the size test, falls through to the
    // number conversion and ends as nullopt.
    if (text.rfind("charset:", 0) == 0 && text.size() > 8) {
        fault.kind = Kind::Charset;
        fault.charset = text.substr(8);
        return fault;
    }
    try {
        std::size_t used = 0;
        if (text.rfind("trickle:", 0) == 0) {
            const std::string rest = text.substr(8);
            const std::size_t colon = rest.find(':');
            fault.kind = Kind::Trickle;
            // For "trickle:3:100" rest is "3:100" and colon is 1, so the rate is 3 and the total
            // 100. used is compared with the length of each part to refuse trailing characters as
            // in "3x". A rate of 0 is refused because in a Reply it means sending at once, and the
            // trickle loop divides by it.
            fault.rate = std::stoul(rest.substr(0, colon), &used);
            if (used != rest.substr(0, colon).size() || fault.rate == 0)
                return std::nullopt;
            if (colon != std::string::npos) {
                fault.total = std::stoul(rest.substr(colon + 1), &used);
                if (used != rest.size() - colon - 1)
                    return std::nullopt;
            }
            return fault;
        }
        if (text == "hold") {
            fault.kind = Kind::Hold;
            return fault;
        }
        if (text.rfind("delay:", 0) == 0) {
            const int ms = std::stoi(text.substr(6), &used);
            if (used == text.size() - 6 && ms >= 0) {
                fault.kind = Kind::Delay;
                fault.delay_ms = ms;
                return fault;
            }
            return std::nullopt;
        }
        const int status = std::stoi(text, &used);
        // For "500:Too busy" the conversion stops at the colon with used at 3, and the reason
        // starts at index 4. For "50x" used is 2 with neither the end nor a colon there, so the
        // text is refused.
        const bool with_reason = used < text.size() && text[used] == ':';
        if ((used == text.size() || with_reason) && status >= 100 && status <= 999) {
            fault.kind = Kind::Status;
            fault.status = status;
            if (with_reason)
                fault.reason = text.substr(used + 1);
            return fault;
        }
    } catch (const std::exception &) {
    }
    return std::nullopt;
}

const std::vector<std::string> &TerminalSim::resource_names()
{
    // The same six names are filled in by the constructor. setUIResource accepts only names that
    // m_resources holds, so a name added just here would be answered with 400.
    static const std::vector<std::string> names = {"AbnormalTemperature", "MaskAlarm",       "MaskAndTempPass",
                                                   "LivenessWarning",     "StrangerWarning", "StartupLogo"};
    return names;
}

TerminalSim::TerminalSim()
{
    // No lock is needed as no thread runs yet. A braced list becomes an object only when each
    // element is itself a pair starting with a string: theme is therefore an object, while the
    // three plain strings of idle_screen make an array.
    m_config = Json{
        {"language", "ja"},
        {"title", "ようこそ　Velmora"},
        {"welcome_text", "顔をカメラに向けてください"},
        {"show_temperature", true},
        {"temperature_threshold", 37.5},
        {"volume", 80},
        {"theme", {{"background", "#1E2A38"}, {"accent", "#F5A623"}, {"font", "Noto Sans CJK JP"}}},
        {"idle_screen", {"clock", "logo", "news"}},
        {"footer", "受付 🙂 Reception\n9:00–18:00"},
        {"door_open_seconds", 5},
        {"last_synced", nullptr},
    };
    // The data objects differ in members and number types: MaskAndTempPass has a duration of 1.5
    // and no voice, LivenessWarning has a threshold and no colour.
    m_resources["AbnormalTemperature"] =
        resource_answer("AbnormalTemperature", {{"enable", true},
                                                {"text", "体温が高いです。係員にお知らせください"},
                                                {"color", "#E53935"},
                                                {"voice", "temp_alarm.wav"},
                                                {"duration", 3}});
    m_resources["MaskAlarm"] = resource_answer("MaskAlarm", {{"enable", true},
                                                             {"text", "マスクを着用してください"},
                                                             {"color", "#FB8C00"},
                                                             {"voice", "mask.wav"},
                                                             {"duration", 2}});
    m_resources["MaskAndTempPass"] = resource_answer(
        "MaskAndTempPass",
        {{"enable", true}, {"text", "認証しました。どうぞお通りください"}, {"color", "#43A047"}, {"duration", 1.5}});
    m_resources["LivenessWarning"] = resource_answer(
        "LivenessWarning", {{"enable", false}, {"text", "写真や画面での認証はできません"}, {"threshold", 0.82}});
    m_resources["StrangerWarning"] = resource_answer(
        "StrangerWarning",
        {{"enable", true}, {"text", "登録されていない方です"}, {"color", "#8E24AA"}, {"snapshot", false}});
    // Width and height repeat the size of the image drawn in startup_logo_png_base64() and have to
    // change with it.
    m_resources["StartupLogo"] = resource_answer(
        "StartupLogo", {{"format", "png"}, {"width", 800}, {"height", 480}, {"image", startup_logo_png_base64()}});
}

TerminalSim::~TerminalSim()
{
    // The threads use this object's members, and destroying a std::thread that is still joinable
    // ends the program, so all of them are joined first.
    stop();
}

int TerminalSim::start(int port, const std::string &host)
{
    if (m_acceptor.joinable())
        throw std::logic_error("the stand-in terminal is already running");
    {
        // Clearing the flag lets the object be started again after stop(). Faults, recorded
        // requests, configuration and resources carry over from the earlier run.
        std::lock_guard lock(m_mutex);
        m_stopped = false;
    }
    std::promise<int> listening;
    std::future<int> bound = listening.get_future();
    m_host = host;
    // The lambda is mutable because the promise, which cannot be copied, is moved on out of its
    // capture.
    m_acceptor = std::thread([this, port, host, listening = std::move(listening)]() mutable {
        accept_connections(std::move(listening), port, host);
    });
    // Blocks until the new thread reports its port, so clients can connect as soon as start()
    // returns. On failure it reports -1 and ends by itself; joining it then leaves the object
    // ready for another start().
    m_port = bound.get();
    if (m_port <= 0) {
        m_acceptor.join();
        throw std::runtime_error(port == 0 ? "cannot listen on " + host
                                           : "cannot listen on " + host + ':' + std::to_string(port));
    }
    return m_port;
}

namespace {

// Hands each accepted connection's descriptor on, instead of making a socket object on this thread.
class Listener final : public QTcpServer
{
public:
    explicit Listener(std::function<void(qintptr)> take) : m_take(std::move(take)) {}

protected:
    // A QTcpSocket is to be used in the thread that made it, so the bare descriptor travels to the
    // connection's thread and the socket is created there.
    void incomingConnection(qintptr descriptor) override { m_take(descriptor); }

private:
    std::function<void(qintptr)> m_take;
};

} // namespace

void TerminalSim::accept_connections(std::promise<int> listening, int port, const std::string &host)
{
    Listener listener([this](qintptr descriptor) { serve(descriptor); });
    const QHostAddress address(QString::fromStdString(host));
    // The host must be a numeric address, since QHostAddress looks no names up. Addresses beyond
    // loopback are refused, which keeps the server unreachable from other machines.
    if (address.isNull() || !address.isLoopback() || !listener.listen(address, static_cast<quint16>(port))) {
        listening.set_value(-1);
        return;
    }
    // Asks the listener rather than repeating port, because with port 0 the system chose the
    // number.
    listening.set_value(listener.serverPort());
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopped)
                break;
        }
        // This thread has no event loop; the wait itself accepts connections and calls
        // incomingConnection(). The 50 ms limit bounds how long a stop() goes unnoticed.
        listener.waitForNewConnection(50);
    }
    listener.close();
}

void TerminalSim::serve(qintptr descriptor)
{
    // Runs on the accepting thread, inside the listener's callback.
    const std::lock_guard lock(m_serving);
    // Those that have ended are joined as new ones come: the list stays as long as what is in flight.
    for (auto connection = m_served.begin(); connection != m_served.end();) {
        // The flag is set as the last step of the thread's work, so this join hardly waits and
        // does not hold up accepting.
        if (connection->done->load()) {
            connection->thread.join();
            connection = m_served.erase(connection);
        } else {
            ++connection;
        }
    }
    // The flag is shared because entries of m_served move when the vector grows or one is erased,
    // while the thread keeps its own pointer to it.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The inner block destroys the socket before the flag is set, so an entry marked done has no
    // open connection left.
    m_served.push_back({std::thread([this, descriptor, done] {
                            {
                                QTcpSocket socket;
                                if (socket.setSocketDescriptor(descriptor))
                                    answer_connection(socket);
                            }
                            *done = true;
                        }),
                        done});
}

namespace {

// Reads one HTTP request: the request line, the headers and a body of the length they state.
std::optional<Request> read_request(QTcpSocket &socket, const std::function<bool()> &stopped)
{
    QByteArray data;
    qsizetype header_end = -1;
    while ((header_end = data.indexOf("\r\n\r\n")) < 0) {
        // Looked at between waits of at most 100 ms, so a silent client cannot hold up stop().
        // Headers that pass 64 KiB without their closing blank line end the connection unanswered.
        if (stopped() || data.size() > 64 * 1024)
            return std::nullopt;
        if (!socket.waitForReadyRead(100)) {
            // waitForReadyRead() returns false both on a timeout and on a lost connection; the
            // socket's state tells which, and a mere timeout goes round again.
            if (socket.state() != QAbstractSocket::ConnectedState)
                return std::nullopt;
            continue;
        }
        data += socket.readAll();
    }
    Request request;
    // Splitting at the line feed leaves a carriage return on each line, which trimmed() removes.
    const QList<QByteArray> lines = data.left(header_end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    if (first.size() < 2)
        return std::nullopt;
    request.method = first[0].toStdString();
    request.path = first[1].toStdString();
    qsizetype length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // Skips lines with no colon or with nothing before it.
        if (colon <= 0)
            continue;
        const std::string name = line.left(colon).trimmed().toStdString();
        const std::string value = line.mid(colon + 1).trimmed().toStdString();
        request.headers.emplace_back(name, value);
        if (lower(name) == "content-length")
            length = QByteArray::fromStdString(value).toLongLong();
    }
    // Body bytes may have arrived together with the headers; they begin after the four bytes of
    // the blank line. Without a Content-Length the length stays 0 and the body is empty.
    QByteArray body = data.mid(header_end + 4);
    while (body.size() < length) {
        if (stopped())
            return std::nullopt;
        if (!socket.waitForReadyRead(100)) {
            if (socket.state() != QAbstractSocket::ConnectedState)
                return std::nullopt;
            continue;
        }
        body += socket.readAll();
    }
    request.body = body.left(length).toStdString();
    // Which connection the request came on, so that a test can tell connections apart.
    request.headers.emplace_back("REMOTE_ADDR", socket.peerAddress().toString().toStdString());
    request.headers.emplace_back("REMOTE_PORT", std::to_string(socket.peerPort()));
    return request;
}

const char *reason_of(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 415: return "Unsupported Media Type";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// Returns once Qt's buffer is empty. With no event loop on this thread, the wait is what pushes
// the bytes out; a client that takes none for a second counts as gone.
bool send(QTcpSocket &socket, const char *data, qsizetype size)
{
    if (socket.write(data, size) != size)
        return false;
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(1000))
            return false;
    }
    return true;
}

} // namespace

void TerminalSim::answer_connection(QTcpSocket &socket)
{
    const auto stopped = [this] {
        std::lock_guard lock(m_mutex);
        return m_stopped;
    };
    const std::optional<Request> request = read_request(socket, stopped);
    if (!request)
        return;
    Reply reply;
    // The lambda runs after the prefix has matched, since substr() would throw on a shorter path.
    // Names must match exactly, so a query string leads to 404. Requests refused here do not reach
    // handle() and are therefore not recorded.
    const bool known = request->method == "POST" && request->path.rfind(kPrefix, 0) == 0 &&
                       [&] {
                           const std::string name = request->path.substr(kPrefix.size());
                           return name == "getUIConfig" || name == "getUIResource" || name == "setUIConfig" ||
                                  name == "setUIResource";
                       }();
    if (known) {
        reply = handle(*request);
    } else {
        reply.status = 404;
        reply.body = error_answer(404, "no such request").dump();
    }
    if (reply.close_silently) {
        // abort() closes at once, without a status line.
        socket.abort();
        return;
    }
    std::string body = reply.body;
    // Blanks after a JSON value are still valid JSON, so the padded body parses as before. A total
    // below the body's size changes nothing, and the padding counts in Content-Length.
    if (reply.trickle_total > body.size())
        body.resize(reply.trickle_total, ' ');
    // A drop promises a body and sends none; a 204 carries none.
    const std::size_t length = reply.drop ? 1024 : body.size();
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                       (reply.reason.empty() ? std::string(reason_of(reply.status)) : reply.reason) + "\r\n";
    if (reply.status != 204 && reply.status != 304)
        head += "Content-Type: " + reply.content_type + "\r\nContent-Length: " + std::to_string(length) + "\r\n";
    head += "Connection: close\r\n\r\n";
    // A drop ends here, after a head that announced 1024 bytes, so the client sees the connection
    // close in the middle of the answer.
    if (!send(socket, head.data(), static_cast<qsizetype>(head.size())) || reply.drop || reply.status == 204 ||
        reply.status == 304) {
        socket.close();
        return;
    }
    if (reply.trickle_rate == 0) {
        send(socket, body.data(), static_cast<qsizetype>(body.size()));
        socket.disconnectFromHost();
        // The caller destroys the socket on return, so the close is given up to a second to
        // complete.
        if (socket.state() != QAbstractSocket::UnconnectedState)
            socket.waitForDisconnected(1000);
        return;
    }
    // A tenth of the rate every tenth of a second, until the whole body is out or the client hangs up.
    const std::size_t chunk = std::max<std::size_t>(1, reply.trickle_rate / 10);
    for (std::size_t at = 0; at < body.size(); at += chunk) {
        const std::size_t n = std::min(chunk, body.size() - at);
        {
            std::unique_lock lock(m_mutex);
            // Waiting on the condition instead of sleeping lets stop() cut even a very slow answer
            // short. The lock is released before send(), which can block.
            if (m_stopping.wait_for(lock, std::chrono::microseconds(1000000 * n / reply.trickle_rate),
                                    [this] { return m_stopped; }))
                return;
        }
        if (!send(socket, body.data() + at, static_cast<qsizetype>(n)))
            return;
    }
    socket.disconnectFromHost();
}

void TerminalSim::release_held()
{
    {
        // The flag changes under the mutex so that a waiter cannot miss it between testing its
        // condition and going to sleep. It stays set until set_fault() installs another Hold.
        std::lock_guard lock(m_mutex);
        m_released = true;
    }
    m_stopping.notify_all();
}

int TerminalSim::held() const
{
    std::lock_guard lock(m_mutex);
    return m_held;
}

// Does nothing when not running, so the destructor may follow an explicit call. It must not be
// called from the request observer, which runs on one of the threads joined here.
void TerminalSim::stop()
{
    if (!m_acceptor.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_stopping.notify_all();
    m_acceptor.join();
    // Taken after the accepting thread has ended: serve() needs this mutex on that thread, so
    // holding it during that join could block both for ever. From then on no entry can be added.
    const std::lock_guard lock(m_serving);
    for (Connection &connection : m_served)
        connection.thread.join();
    m_served.clear();
}

std::string TerminalSim::address() const
{
    // Before a successful start() the port is 0, so the result is of use only afterwards.
    return m_port == 80 ? m_host : m_host + ':' + std::to_string(m_port);
}

void TerminalSim::set_fault(const std::string &key, Fault fault)
{
    std::lock_guard lock(m_mutex);
    // A new Hold has to block again after an earlier release_held(), so the release is withdrawn
    // here.
    if (fault.kind == Fault::Kind::Hold)
        m_released = false;
    // One fault is kept per key; it replaces an earlier one and applies to each matching request
    // until replaced or cleared.
    m_faults[key] = fault;
}

void TerminalSim::clear_faults()
{
    std::lock_guard lock(m_mutex);
    // Requests already waiting in a Delay or Hold go on waiting, as handle() works on its own copy
    // of the fault; release_held() frees the held ones.
    m_faults.clear();
}

std::vector<Request> TerminalSim::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void TerminalSim::clear_requests()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

void TerminalSim::set_request_observer(std::function<void(const Request &)> observer)
{
    std::lock_guard lock(m_mutex);
    // Connections have threads of their own, so the observer can be called by several at the same
    // time. A request that has already copied the old observer may still call it after this
    // returns.
    m_observer = std::move(observer);
}

Json TerminalSim::config() const
{
    std::lock_guard lock(m_mutex);
    return m_config;
}

void TerminalSim::set_config(Json config)
{
    std::lock_guard lock(m_mutex);
    // Unlike setUIConfig, this accepts any JSON value, not just an object.
    m_config = std::move(config);
}

Json TerminalSim::resource(const std::string &name) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_resources.find(name);
    // An unknown name gives null.
    return found == m_resources.end() ? Json() : found->second;
}

void TerminalSim::set_resource(const std::string &name, Json answer)
{
    std::lock_guard lock(m_mutex);
    // A new name becomes known to the read and the write requests alike.
    m_resources[name] = std::move(answer);
}

void TerminalSim::set_resource_text(const std::string &name, std::string text)
{
    std::lock_guard lock(m_mutex);
    // The read looks here before m_resources. A later setUIResource changes what resource()
    // returns, but the read still sends this text.
    m_resource_texts[name] = std::move(text);
}

// The caller must hold m_mutex; it is not recursive, so it cannot be taken again here.
std::optional<Fault> TerminalSim::fault_for(const Request &request) const
{
    const std::string name = request.path.substr(kPrefix.size());
    if (name == "getUIResource" || name == "setUIResource") {
        const Json body = parse_body(request.body);
        if (body.is_object() && body.contains("cmd") && body["cmd"].is_string()) {
            // The key for one resource goes before the general one: with both
            // "getUIResource:MaskAlarm" and "getUIResource" set, a read of MaskAlarm gets the
            // first and other reads the second. A body without a usable cmd falls back to the
            // general key.
            const auto found = m_faults.find(name + ":" + body["cmd"].get<std::string>());
            if (found != m_faults.end())
                return found->second;
        }
    }
    const auto found = m_faults.find(name);
    if (found != m_faults.end())
        return found->second;
    return std::nullopt;
}

TerminalSim::Reply TerminalSim::handle(const Request &request)
{
    std::optional<Fault> fault;
    std::function<void(const Request &)> observer;
    {
        // Recording the request, choosing its fault and copying the observer form one step, so a
        // set_fault() in between cannot split them.
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
        fault = fault_for(request);
        observer = m_observer;
    }
    // Called without the lock, so the observer may use methods such as requests() or set_fault()
    // that take it. It runs before any Delay or Hold begins.
    if (observer)
        observer(request);
    if (!fault)
        return answer(request);

    switch (fault->kind) {
    case Fault::Kind::Status:
    {
        Reply reply{fault->status, {}};
        reply.reason = fault->reason;
        if (fault->status != 204 && fault->status != 304)
            reply.body = error_answer(fault->status, "simulated failure").dump();
        return reply;
    }
    // The content type still says JSON, so the client finds out by parsing.
    case Fault::Kind::NotJson: return Reply{200, "<html><body>Service Unavailable</body></html>"};
    // For a write this equals the normal success answer, yet nothing is stored because answer() is
    // not called.
    case Fault::Kind::NoData: return Reply{200, ok_answer().dump()};
    case Fault::Kind::Drop: {
        Reply reply;
        reply.drop = true;
        return reply;
    }
    case Fault::Kind::Close: {
        Reply reply;
        reply.close_silently = true;
        return reply;
    }
    case Fault::Kind::Charset: {
        Reply reply = answer(request);
        // The answer is built in UTF-8 and converted as a whole. If the conversion yields nothing,
        // the UTF-8 bytes stay, under the declared name.
        if (const auto bytes = fileio::encode_charset(QString::fromStdString(reply.body), QByteArray(fault->charset.c_str())))
            reply.body = bytes->toStdString();
        reply.content_type = "application/json; charset=" + fault->charset;
        return reply;
    }
    case Fault::Kind::Trickle: {
        // A write takes effect here at once; only the sending in answer_connection() is slow.
        Reply reply = answer(request);
        reply.trickle_rate = fault->rate;
        reply.trickle_total = fault->total;
        return reply;
    }
    case Fault::Kind::Delay: {
        std::unique_lock lock(m_mutex);
        m_stopping.wait_for(lock, std::chrono::milliseconds(fault->delay_ms), [this] { return m_stopped; });
        // answer() locks the same mutex, so it has to be free by then. A delayed read shows the
        // state as it is after the wait.
        lock.unlock();
        return answer(request);
    }
    case Fault::Kind::Hold: {
        std::unique_lock lock(m_mutex);
        // The count changes under the same lock as the wait, so once held() reports a request,
        // release_held() is sure to reach it.
        ++m_held;
        m_stopping.wait(lock, [this] { return m_stopped || m_released; });
        --m_held;
        lock.unlock();
        return answer(request);
    }
    }
    return answer(request);
}

TerminalSim::Reply TerminalSim::answer(const Request &request)
{
    const std::string name = request.path.substr(kPrefix.size());
    // Checked before anything else, for reads too. Matching the start admits parameters such as ";
    // charset=utf-8".
    if (request.header("Content-Type").rfind("application/json", 0) != 0)
        return Reply{415, error_answer(415, "Content-Type must be application/json").dump()};

    std::lock_guard lock(m_mutex);
    // Answered before the body is parsed, so this request needs no valid body.
    if (name == "getUIConfig")
        return Reply{200, R"({"code":0,"msg":"success","data":)" + m_config.dump() + "}"};

    Json body = parse_body(request.body);
    if (body.is_discarded())
        return Reply{400, error_answer(400, "body is not JSON").dump()};

    if (name == "getUIResource") {
        if (!body.is_object() || !body.contains("cmd") || !body["cmd"].is_string())
            return Reply{400, error_answer(400, "cmd is missing").dump()};
        const std::string resource = body["cmd"].get<std::string>();
        if (const auto text = m_resource_texts.find(resource); text != m_resource_texts.end())
            return Reply{200, text->second};
        const auto found = m_resources.find(resource);
        if (found == m_resources.end())
            return Reply{400, error_answer(400, "unknown resource").dump()};
        return Reply{200, found->second.dump()};
    }
    if (name == "setUIConfig") {
        if (!body.is_object())
            return Reply{400, error_answer(400, "configuration must be an object").dump()};
        // Replaces the configuration as a whole: members that the body leaves out are gone.
        m_config = std::move(body);
        return Reply{200, ok_answer().dump()};
    }
    // setUIResource: the stored answer names its resource itself.
    if (!body.is_object() || !body.contains("cmd") || !body["cmd"].is_string() ||
        m_resources.count(body["cmd"].get<std::string>()) == 0)
        return Reply{400, error_answer(400, "unknown resource").dump()};
    // The name is copied first because the next statement moves the body that holds it. The body
    // is stored as it came, so the next read has code and msg only if the client sent them.
    const std::string resource = body["cmd"].get<std::string>();
    m_resources[resource] = std::move(body);
    return Reply{200, ok_answer().dump()};
}

} // namespace terminal_sim
