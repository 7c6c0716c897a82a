#pragma once

#include <QRegularExpression>
#include <QString>

namespace ip {

// A terminal address is acceptable when it begins with a dotted IPv4 address, each number 0-255 without
// leading zeros; whatever follows (a port, or anything else) is allowed and used verbatim.
QRegularExpression terminal_address_pattern();
bool address_acceptable(const QRegularExpression &pattern, const QString &text);
bool address_acceptable(const QString &text);

} // namespace ip
