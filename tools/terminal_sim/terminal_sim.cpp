#include "terminal_sim/terminal_sim.h"

#include <httplib.h>

#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QStringEncoder>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace terminal_sim {
namespace {

const std::string kPrefix = "/api/v1/face/";

// Set by a handler to close its connection once the request has been read, without sending a byte.
thread_local bool t_close_silently = false;

// Passes everything through to the connection, except what is written after a handler asked for
// silence, which is dropped.
class SilenceableStream final : public httplib::Stream
{
public:
    explicit SilenceableStream(httplib::Stream &inner) : m_inner(inner) {}
    bool is_readable() const override { return m_inner.is_readable(); }
    bool is_writable() const override { return m_inner.is_writable(); }
    ssize_t read(char *ptr, size_t size) override { return m_inner.read(ptr, size); }
    ssize_t write(const char *ptr, size_t size) override
    {
        return t_close_silently ? static_cast<ssize_t>(size) : m_inner.write(ptr, size);
    }
    void get_remote_ip_and_port(std::string &ip, int &port) const override { m_inner.get_remote_ip_and_port(ip, port); }
    void get_local_ip_and_port(std::string &ip, int &port) const override { m_inner.get_local_ip_and_port(ip, port); }
    socket_t socket() const override { return m_inner.socket(); }

private:
    httplib::Stream &m_inner;
};

// One request per connection, like a terminal's small HTTP server, and the means to hang up silently.
class Server final : public httplib::Server
{
    bool process_and_close_socket(socket_t sock) override
    {
        t_close_silently = false;
        bool connection_closed = false;
        const bool processed = httplib::detail::process_client_socket(
            sock, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_, write_timeout_usec_,
            [&](httplib::Stream &stream) {
                SilenceableStream silenceable(stream);
                return process_request(silenceable, true, connection_closed, nullptr);
            });
        httplib::detail::close_socket(sock);
        t_close_silently = false;
        return processed;
    }
};

std::string lower(std::string text)
{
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
    for (int i = 0; i < 40; ++i) {
        painter.setPen(QPen(QColor::fromHsv((i * 9) % 360, 160, 240), 3));
        painter.drawEllipse(QPointF(400, 240), 20.0 + i * 6, 12.0 + i * 5);
    }
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png.toBase64().toStdString();
}

Json resource_answer(const std::string &name, Json data)
{
    return Json{{"code", 0}, {"msg", "success"}, {"cmd", name}, {"data", std::move(data)}};
}

Json ok_answer()
{
    return Json{{"code", 0}, {"msg", "success"}};
}

Json error_answer(int code, const std::string &message)
{
    return Json{{"code", code}, {"msg", message}};
}

} // namespace

std::string Request::header(const std::string &name) const
{
    const std::string wanted = lower(name);
    for (const auto &[key, value] : headers) {
        if (lower(key) == wanted)
            return value;
    }
    return {};
}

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
        if (used == text.size() && status >= 100 && status <= 999) {
            fault.kind = Kind::Status;
            fault.status = status;
            return fault;
        }
    } catch (const std::exception &) {
    }
    return std::nullopt;
}

const std::vector<std::string> &TerminalSim::resource_names()
{
    static const std::vector<std::string> names = {"AbnormalTemperature", "MaskAlarm",       "MaskAndTempPass",
                                                   "LivenessWarning",     "StrangerWarning", "StartupLogo"};
    return names;
}

TerminalSim::TerminalSim()
{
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
    m_resources["StartupLogo"] = resource_answer(
        "StartupLogo", {{"format", "png"}, {"width", 800}, {"height", 480}, {"image", startup_logo_png_base64()}});
}

TerminalSim::~TerminalSim()
{
    stop();
}

int TerminalSim::start(int port)
{
    if (m_server)
        throw std::logic_error("the stand-in terminal is already running");
    m_server = std::make_unique<Server>();
    {
        std::lock_guard lock(m_mutex);
        m_stopped = false;
    }
    m_server->Post(kPrefix + "(getUIConfig|getUIResource|setUIConfig|setUIResource)", [this](const httplib::Request &in,
                                                                                             httplib::Response &out) {
        Request request{in.method, in.path, {}, in.body};
        for (const auto &[key, value] : in.headers)
            request.headers.emplace_back(key, value);
        const Reply reply = handle(request);
        out.status = reply.status;
        if (reply.drop) {
            // Promise a body and send none: the write fails and the connection closes.
            out.set_content_provider(1024, "application/json",
                                     [](std::size_t, std::size_t, httplib::DataSink &) { return false; });
        } else if (reply.trickle_rate > 0) {
            // A tenth of the rate every tenth of a second, the answer padded with blanks to the length given.
            std::string body = reply.body;
            if (reply.trickle_total > body.size())
                body.resize(reply.trickle_total, ' ');
            const std::size_t chunk = std::max<std::size_t>(1, reply.trickle_rate / 10);
            out.set_content_provider(
                body.size(), reply.content_type,
                [this, body, chunk, rate = reply.trickle_rate](std::size_t offset, std::size_t length,
                                                               httplib::DataSink &sink) {
                    const std::size_t n = std::min(chunk, length);
                    {
                        std::unique_lock lock(m_mutex);
                        if (m_stopping.wait_for(lock, std::chrono::microseconds(1000000 * n / rate),
                                                [this] { return m_stopped; }))
                            return false;
                    }
                    return sink.write(body.data() + offset, n);
                });
        } else if (!reply.body.empty()) {
            out.set_content(reply.body, reply.content_type.c_str());
        }
    });
    if (port == 0) {
        m_port = m_server->bind_to_any_port("127.0.0.1");
        if (m_port <= 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
    } else {
        if (!m_server->bind_to_port("127.0.0.1", port))
            throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
        m_port = port;
    }
    auto ended = std::make_shared<std::atomic<bool>>(false);
    m_thread = std::thread([server = m_server.get(), ended] {
        server->listen_after_bind();
        *ended = true;
    });
    // A stop() before the loop runs would be lost, and the join in stop() would never return.
    while (!m_server->is_running() && !*ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return m_port;
}

void TerminalSim::stop()
{
    if (!m_server)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_stopping.notify_all();
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
    m_server.reset();
}

std::string TerminalSim::address() const
{
    return "127.0.0.1:" + std::to_string(m_port);
}

void TerminalSim::set_fault(const std::string &key, Fault fault)
{
    std::lock_guard lock(m_mutex);
    m_faults[key] = fault;
}

void TerminalSim::clear_faults()
{
    std::lock_guard lock(m_mutex);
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
    m_config = std::move(config);
}

Json TerminalSim::resource(const std::string &name) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_resources.find(name);
    return found == m_resources.end() ? Json() : found->second;
}

void TerminalSim::set_resource(const std::string &name, Json answer)
{
    std::lock_guard lock(m_mutex);
    m_resources[name] = std::move(answer);
}

void TerminalSim::set_resource_text(const std::string &name, std::string text)
{
    std::lock_guard lock(m_mutex);
    m_resource_texts[name] = std::move(text);
}

std::optional<Fault> TerminalSim::fault_for(const Request &request) const
{
    const std::string name = request.path.substr(kPrefix.size());
    if (name == "getUIResource") {
        const Json body = Json::parse(request.body, nullptr, false);
        if (body.is_object() && body.contains("cmd") && body["cmd"].is_string()) {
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
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
        fault = fault_for(request);
        observer = m_observer;
    }
    if (observer)
        observer(request);
    if (!fault)
        return answer(request);

    switch (fault->kind) {
    case Fault::Kind::Status:
        if (fault->status == 204 || fault->status == 304)
            return Reply{fault->status, {}};
        return Reply{fault->status, error_answer(fault->status, "simulated failure").dump()};
    case Fault::Kind::NotJson: return Reply{200, "<html><body>Service Unavailable</body></html>"};
    case Fault::Kind::NoData: return Reply{200, ok_answer().dump()};
    case Fault::Kind::Drop: {
        Reply reply;
        reply.drop = true;
        return reply;
    }
    case Fault::Kind::Close: t_close_silently = true; return Reply{};
    case Fault::Kind::Charset: {
        Reply reply = answer(request);
        QStringEncoder encoder(fault->charset.c_str());
        if (encoder.isValid())
            reply.body = QByteArray(encoder.encode(QString::fromStdString(reply.body))).toStdString();
        reply.content_type = "application/json; charset=" + fault->charset;
        return reply;
    }
    case Fault::Kind::Trickle: {
        Reply reply = answer(request);
        reply.trickle_rate = fault->rate;
        reply.trickle_total = fault->total;
        return reply;
    }
    case Fault::Kind::Delay: {
        std::unique_lock lock(m_mutex);
        m_stopping.wait_for(lock, std::chrono::milliseconds(fault->delay_ms), [this] { return m_stopped; });
        lock.unlock();
        return answer(request);
    }
    }
    return answer(request);
}

TerminalSim::Reply TerminalSim::answer(const Request &request)
{
    const std::string name = request.path.substr(kPrefix.size());
    if (request.header("Content-Type").rfind("application/json", 0) != 0)
        return Reply{415, error_answer(415, "Content-Type must be application/json").dump()};

    std::lock_guard lock(m_mutex);
    if (name == "getUIConfig")
        return Reply{200, Json{{"code", 0}, {"msg", "success"}, {"data", m_config}}.dump()};

    const Json body = Json::parse(request.body, nullptr, false);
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
        m_config = body;
        return Reply{200, ok_answer().dump()};
    }
    // setUIResource: the stored answer names its resource itself.
    if (!body.is_object() || !body.contains("cmd") || !body["cmd"].is_string() ||
        m_resources.count(body["cmd"].get<std::string>()) == 0)
        return Reply{400, error_answer(400, "unknown resource").dump()};
    m_resources[body["cmd"].get<std::string>()] = body;
    return Reply{200, ok_answer().dump()};
}

} // namespace terminal_sim
