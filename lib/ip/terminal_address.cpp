/*
 * Tests and parses terminal addresses at two strengths. The pattern check looks only at how the
 * text begins, while parse_endpoint reads the whole text into four octets and a port or gives
 * nothing. The resulting Endpoint turns back into text without leading zeros.
 */
#include "ip/terminal_address.h"

namespace ip {

QRegularExpression terminal_address_pattern()
{
    return QRegularExpression(QStringLiteral(
        R"((([1-9]?[0-9]|1[0-9]{2}|2[0-4][0-9]|25[0-5])\.){3}([1-9]?[0-9]|1[0-9]{2}|2[0-4][0-9]|25[0-5]))"));
}

bool address_acceptable(const QRegularExpression &pattern, const QString &text)
{
    return pattern.match(text, 0, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption)
        .hasMatch();
}

bool address_acceptable(const QString &text)
{
    static const QRegularExpression pattern = terminal_address_pattern();
    return address_acceptable(pattern, text);
}

QString Endpoint::host() const
{
    return QStringLiteral("%1.%2.%3.%4").arg(octets[0]).arg(octets[1]).arg(octets[2]).arg(octets[3]);
}

QString Endpoint::normalized() const
{
    return port == 80 ? host() : host() + u':' + QString::number(port);
}

std::optional<Endpoint> parse_endpoint(const QString &text)
{
    // Digits only, a bounded number of them after any leading zeros, so that no number can overflow.
    const auto number = [](QStringView digits, int max_digits, int max) -> std::optional<int> {
        if (digits.isEmpty())
            return std::nullopt;
        qsizetype zeros = 0;
        // Stops before the last digit, so "000" still counts as one digit.
        while (zeros < digits.size() - 1 && digits[zeros] == u'0')
            ++zeros;
        // Five digits reach at most 99999, so value fits an int before the range check below.
        if (digits.size() - zeros > max_digits)
            return std::nullopt;
        int value = 0;
        for (const QChar c : digits) {
            if (c < u'0' || c > u'9')
                return std::nullopt;
            value = value * 10 + (c.unicode() - u'0');
        }
        return value <= max ? std::optional<int>(value) : std::nullopt;
    };
    const QStringView view(text);
    const qsizetype colon = view.indexOf(u':');
    const QStringView host = colon < 0 ? view : view.left(colon);
    Endpoint endpoint;
    if (colon >= 0) {
        // A bare trailing colon gives empty digits, and a second colon is a non-digit; both are
        // refused.
        const std::optional<int> port = number(view.mid(colon + 1), 5, 65535);
        if (!port || *port == 0)
            return std::nullopt;
        endpoint.port = *port;
    }
    // Empty parts are kept, so "1..2.3" splits into four and fails on the empty one.
    const QList<QStringView> parts = host.split(u'.');
    if (parts.size() != 4)
        return std::nullopt;
    for (int i = 0; i < 4; ++i) {
        const std::optional<int> octet = number(parts[i], 3, 255);
        if (!octet)
            return std::nullopt;
        endpoint.octets[static_cast<std::size_t>(i)] = *octet;
    }
    return endpoint;
}

} // namespace ip
