#pragma once

// A fleet's report as static pages: an overview of every terminal's state, worst first, and a page per
// terminal with the versions that changed it, their differences, its start-up logo before and after, and
// the nights it failed. Plain HTML and CSS that open from a folder, with no script, no network and no
// server; every text that came from a terminal or a file is escaped, and the pages forbid scripts.

#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>
#include <stdexcept>

namespace report {

class ReportError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The folder given for the report is not one to write it in: a usage error.
class ReportRefused : public ReportError
{
public:
    using ReportError::ReportError;
};

struct Settings {
    QString root;     // the fleet's folder with its history
    QString branch;   // the branch to report on (a clone's copy of another site's, too); ROOT's own when empty
    QString title;    // the fleet's name on the pages ("東京本社"); a branch other than main names it by default
    QString out;      // the report's folder, replaced whole when it is a report (or empty)
    QString templ;    // a golden backup directory to compare every terminal with; empty for none
    std::optional<double> stale_hours;
    QDateTime now = QDateTime::currentDateTime();
    std::chrono::milliseconds lock_wait{60000}; // for another report on the same folder
};

struct Summary {
    int terminals = 0;
    int versions = 0; // the versions shown on the terminals' pages, all told
    int images = 0;   // the pictures written, each once
};

// Refuses (ReportRefused) a folder that the report must not take: a link, the fleet's folder or one
// inside or above it, the working or home folder or one above them, or a folder that is not an earlier
// report. Nothing is written.
void check_out(const Settings &settings);

// Writes the report into a new folder beside `out`, then puts it in place of the last one: a report that
// could not be finished never replaces a whole one. Throws ReportError.
Summary write_report(const Settings &settings);

// A text as HTML shows it, and as an attribute's value holds it.
QString escaped(const QString &text);

// The picture's type as its bytes say it ("png", "jpeg", "gif", "bmp", "webp"); empty for anything else,
// whatever the terminal called it.
QString sniffed_image_type(const QByteArray &bytes);

} // namespace report
