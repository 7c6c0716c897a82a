#pragma once

#include "ip/failure.h"
#include "json/json_value.h"

#include <QString>

#include <chrono>
#include <string_view>
#include <variant>

namespace ip {

// The terminal answered, with a status below 400 (or 600 and above).
struct Answer {
    int status = 0;
    QString body; // decoded by the charset the answer declares, UTF-8 when it declares none
};

// No answer at all, or an answer with a status from 400 to 599.
struct NetworkFailure {
    QString text;    // as the window shows it, the system's reason in the system's language
    Failure failure; // its kind and detail, for the lines, the status and the report
    QString english; // the text with the system's reason in English, for what programs read; empty: the text
    const QString &for_programs() const { return english.isEmpty() ? text : english; }
};

using Outcome = std::variant<Answer, NetworkFailure>;

// The four POST requests of a Velmora terminal's UI interface. Each request goes out once, on a
// connection of its own that is closed afterwards: nothing (connection, cookie, credential) is carried
// from one request to the next, and nothing is ever resent.
//
// Called on the application's event-loop thread, a request runs on a thread of its own while the caller
// waits in a local event loop that keeps the window painting but drops all user input; if the
// application quits meanwhile, the request is given up. Called anywhere else (a worker thread, a
// program without an application object), it simply blocks, so that many clients can run side by side.
class TerminalClient final
{
public:
    // A terminal that sends nothing for this long, while connecting or once the request has been sent,
    // has failed. Long enough for a LAN terminal busy with a multi-megabyte logo, short enough not to
    // hang the tool.
    static constexpr std::chrono::milliseconds kTransferTimeout{10000};
    // A request that has not ended after this many times the silence limit has failed too, however
    // steadily it trickles: 120 s by default, enough for a 5 MB logo at 100 KB/s.
    static constexpr int kTotalLimitFactor = 12;
    // An answer larger than this is refused; the largest real resource, a start-up logo, is a few MB.
    static constexpr qint64 kMaxAnswerBytes = 64 * 1024 * 1024;

    explicit TerminalClient(std::chrono::milliseconds transfer_timeout = kTransferTimeout);

    // The URL of a request as shown in messages: "http://" + the address exactly as typed + the path. The
    // request itself goes to the four numbers of the address read as decimal (see parse_endpoint); an
    // address that is not a dotted IPv4 literal is a network failure, and no name is ever looked up.
    static QString request_url(const QString &address, std::string_view request);

    Outcome read_config(const QString &address) const;
    Outcome read_resource(const QString &address, std::string_view resource) const;
    Outcome write_config(const QString &address, const json::JsonValue &config) const;
    Outcome write_resource(const QString &address, const json::JsonValue &resource) const;

    std::chrono::milliseconds transfer_timeout() const { return m_transfer_timeout; }

private:
    Outcome post(const QString &address, std::string_view request, const std::string &body) const;

    std::chrono::milliseconds m_transfer_timeout;
};

} // namespace ip
