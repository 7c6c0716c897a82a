#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>

namespace cli {

// Bad input on the command line: the program says what is wrong in one line and does nothing.
class UsageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The addresses of a targets file: one per line; blank lines and lines starting with "#" are skipped.
QStringList read_targets(const QString &path);

// Refuses an empty list, an address the window would not accept, and an address listed twice.
void check_addresses(const QStringList &addresses);

// The folder name of a terminal's backup under a fleet's root: the address with ":" as "_", and every
// other character that could reach outside the folder (or is not portable in a name) as "_" too.
QString folder_for(const QString &address);

} // namespace cli
