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

} // namespace ip
