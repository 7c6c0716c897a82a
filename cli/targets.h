#pragma once

#include "ip/terminal_address.h"

#include <QString>
#include <QStringList>

#include <stdexcept>
#include <vector>

namespace cli {

// Bad input on the command line: the program says what is wrong in one line and does nothing.
class UsageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A terminal named on the command line or in a targets file.
struct Target {
    QString text;          // as written, for the lines printed
    ip::Endpoint endpoint; // what it means
    QString name;          // the comment after it in a targets file ("entrance"), if any
    int line = 0;          // its line in the targets file; 0 on the command line
};

// The terminals of a targets file ("-" for standard input): one address per line, optionally followed
// by blanks and a "#" comment; blank lines and lines starting with "#" are skipped; a line may end in
// LF, CR LF or CR. A line that is not an address is a UsageError naming it and its line number.
std::vector<Target> read_targets(const QString &path);

// The terminals named on the command line.
std::vector<Target> parse_targets(const QStringList &addresses);

// Refuses an empty list and a terminal listed twice, however it is written ("127.0.0.1", "127.0.0.1:80"
// and "127.0.0.01:080" are one terminal).
void refuse_duplicates(const std::vector<Target> &targets);

} // namespace cli
