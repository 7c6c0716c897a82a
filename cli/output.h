#pragma once

#include <QString>

#include <cstddef>
#include <utility>
#include <vector>

namespace cli {

// What the program prints: result lines and a summary on standard output, as plain text or as JSON
// lines; progress on standard error, only when that is a terminal.
class Output
{
public:
    explicit Output(bool json);

    // One terminal's result: `ok` or `failed`, with the reason in a short phrase.
    void result(const QString &address, bool ok, const QString &reason);
    // Any other record, as "key: value" text or one JSON object with these members (all strings).
    void record(const std::vector<std::pair<QString, QString>> &members, const QString &text);
    void summary(std::size_t ok, std::size_t failed);
    void progress(const QString &text);
    void end_progress();

private:
    bool m_json;
    bool m_progress_shown = false;
    bool m_stderr_is_terminal;
};

// A one-line error on standard error.
void print_error(const QString &message);

} // namespace cli
