#pragma once

#include <nlohmann/json.hpp>

#include <QtGlobal>

class QTcpSocket;

#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <atomic>
#include <utility>
#include <vector>

// A stand-in for a Velmora terminal: answers the four UI requests on 127.0.0.1 from a state it holds,
// and can be told to misbehave per request so that every way a terminal can fail is at hand.
namespace terminal_sim {

using Json = nlohmann::ordered_json;

struct Request {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The value of a header, matched without regard to case; empty when absent.
    std::string header(const std::string &name) const;
};

struct Fault {
    enum class Kind {
        Status,  // answer with the given status and a short JSON body (none for 204)
        NotJson, // answer 200 with a body that is not JSON
        NoData,  // answer the configuration read with 200 and an object without "data"
        Delay,   // wait delay_ms before answering normally
        Hold,    // wait until release_held() before answering normally: a request as long as the test needs
        Drop,    // close the connection before the answer is complete
        Close,   // close the connection once the request has been read, without sending a byte
        Charset, // answer normally, with the body in the given character set, declared as such
        Trickle, // answer normally, but rate bytes a second, padded with blanks to total bytes if given
    };
    Kind kind = Kind::Status;
    int status = 500;
    int delay_ms = 0;
    std::string charset;
    std::size_t rate = 0;
    std::size_t total = 0;
    std::string reason; // a status's reason phrase as sent, when not the usual one

    // "404", "204", "500", "500:<reason phrase>", "not-json", "no-data", "delay:15000", "hold", "drop", "close", "charset:Shift_JIS",
    // "trickle:3", "trickle:3:100000000";
    // nullopt for anything else.
    static std::optional<Fault> parse(const std::string &text);
};

class TerminalSim
{
public:
    TerminalSim();
    ~TerminalSim();
    TerminalSim(const TerminalSim &) = delete;
    TerminalSim &operator=(const TerminalSim &) = delete;

    // Starts answering on host:port (0 picks a free port) and returns the port; throws if it cannot.
    // A host other than 127.0.0.1 is another loopback address (127.0.0.11, ...): a terminal at its own address,
    // on port 80 as real ones are (binding it needs root on Linux).
    int start(int port = 0, const std::string &host = "127.0.0.1");
    void stop();
    int port() const { return m_port; }
    const std::string &host() const { return m_host; }
    // "127.0.0.1:<port>", as typed into the tool's address field; the bare host on port 80, as a site lists it.
    std::string address() const;

    // key: a request name ("getUIConfig", "getUIResource", "setUIConfig", "setUIResource"), or
    // "getUIResource:<name>" or "setUIResource:<name>" for the read or the write of one resource only.
    void set_fault(const std::string &key, Fault fault);
    void clear_faults();
    // Lets every request that a Hold keeps waiting go on, and those that come later pass at once.
    void release_held();
    // How many requests a Hold keeps waiting now.
    int held() const;

    std::vector<Request> requests() const;
    void clear_requests();
    // Called on the server's thread for every request as it arrives.
    void set_request_observer(std::function<void(const Request &)> observer);

    Json config() const;
    void set_config(Json config);
    // The whole answer to the read of one resource.
    Json resource(const std::string &name) const;
    void set_resource(const std::string &name, Json answer);
    // Answers the read of one resource with exactly this text, which need not be JSON a library can hold.
    void set_resource_text(const std::string &name, std::string text);

    static const std::vector<std::string> &resource_names();

private:
    struct Reply {
        int status = 200;
        std::string body;
        std::string content_type = "application/json; charset=utf-8";
        bool drop = false;
        bool close_silently = false;
        std::size_t trickle_rate = 0; // bytes a second; 0 sends the answer at once
        std::size_t trickle_total = 0;
        std::string reason = {}; // the status line's phrase; empty: the usual one
    };
    Reply handle(const Request &request);
    Reply answer(const Request &request);
    std::optional<Fault> fault_for(const Request &request) const;

    mutable std::mutex m_mutex;
    std::condition_variable m_stopping;
    bool m_stopped = false;
    bool m_released = false;
    int m_held = 0;
    Json m_config;
    std::map<std::string, Json> m_resources;
    std::map<std::string, std::string> m_resource_texts;
    std::map<std::string, Fault> m_faults;
    std::vector<Request> m_requests;
    std::function<void(const Request &)> m_observer;

    // One thread accepts connections; each connection is served on a thread of its own, one request each,
    // the way a terminal's small HTTP server answers.
    void accept_connections(std::promise<int> listening, int port, const std::string &host);
    void serve(qintptr descriptor);
    void answer_connection(QTcpSocket &socket);

    std::thread m_acceptor;
    // The threads serving connections, joined rather than detached: with MinGW's threads a detached thread
    // that ends as it is detached could be lost, and stop() waited for it for ever.
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Connection> m_served;
    std::mutex m_serving;
    int m_port = 0;
    std::string m_host = "127.0.0.1";
};

} // namespace terminal_sim
