#pragma once

#include <QRegularExpression>
#include <QString>

#include <array>
#include <optional>

namespace ip {

// A terminal address is acceptable when it begins with a dotted IPv4 address, each number 0-255 without
// leading zeros; whatever follows (a port, or anything else) is allowed and used verbatim.
QRegularExpression terminal_address_pattern();
bool address_acceptable(const QRegularExpression &pattern, const QString &text);
bool address_acceptable(const QString &text);

// A terminal's place on the network, read strictly from the whole text: four decimal numbers from 0 to
// 255 (leading zeros allowed, and read as decimal: "010" is ten), optionally ":" and a port from 1 to
// 65535. Anything else, a host name included, is no endpoint, so that no text ever reaches a resolver.
struct Endpoint {
    std::array<int, 4> octets{};
    int port = 80;

    // "192.168.10.21", the numbers as written without leading zeros.
    QString host() const;
    // "192.168.10.21:8080", or the host alone for port 80: one text for one terminal.
    QString normalized() const;
    bool operator==(const Endpoint &other) const { return octets == other.octets && port == other.port; }
};
std::optional<Endpoint> parse_endpoint(const QString &text);

} // namespace ip
