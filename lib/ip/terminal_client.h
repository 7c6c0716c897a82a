#pragma once

#include "ip/json_value.h"

#include <QNetworkAccessManager>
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
    QString text;
};

using Outcome = std::variant<Answer, NetworkFailure>;

// The four POST requests of a Velmora terminal's UI interface. Each call sends one request and waits for
// its outcome in a local event loop that keeps the window painting but takes no user input. Nothing
// (connection, cookie, credential) is carried from one request to the next, and nothing is retried.
class TerminalClient final
{
public:
    // A terminal that sends nothing for this long, while connecting or while answering, has failed.
    // Long enough for a LAN terminal busy with a multi-megabyte logo, short enough not to hang the tool.
    static constexpr std::chrono::milliseconds kTransferTimeout{10000};

    explicit TerminalClient(std::chrono::milliseconds transfer_timeout = kTransferTimeout);
    Q_DISABLE_COPY_MOVE(TerminalClient)

    // The URL of a request: "http://" + the address exactly as typed + the path.
    static QString request_url(const QString &address, std::string_view request);

    Outcome read_config(const QString &address);
    Outcome read_resource(const QString &address, std::string_view resource);
    Outcome write_config(const QString &address, const JsonValue &config);
    Outcome write_resource(const QString &address, const JsonValue &resource);

private:
    Outcome post(const QString &address, std::string_view request, const QByteArray &body);

    QNetworkAccessManager m_manager;
    std::chrono::milliseconds m_transfer_timeout;
};

} // namespace ip
