// report: a fleet's static pages.
#include "command_table.h"

#include "history_access.h"

#include "report/fleet_report.h"

#include <QDir>

namespace cli {
namespace {

// Turns a fleet's backup history into a folder of static pages and prints one closing line with
// the counts and the path of index.html. The options are checked and the history opened before any
// writing, so bad input ends the command early. The summary that write_report returns feeds that
// line. kReportCommand at the end carries the help texts and the pointer through which the
// function is reached.
int report(const Options &options)
{
    refuse_options(options, {"into", "out", "template", "stale", "branch", "title"});
    require(options, "into", Tr::translate("cli", "report needs --into ROOT, the folder of a fleet's backups"));
    require(options, "out", Tr::translate("cli", "report needs --out DIR, the folder to write the report into"));
    if (!options.arguments.isEmpty())
        usage_error(Tr::translate("cli", "report takes no address"));
    open_history(options); // a folder without a history is bad input
    report::Summary written;
    try {
        written = report::write_report(report_settings(options, options.out));
    } catch (const report::ReportRefused &refused) {
        // A refusal is answered as bad input, like a missing option. A ReportError is a failure of
        // the work itself: it is printed and the command ends with kSomeFailed.
        usage_error(QString::fromUtf8(refused.what()));
    } catch (const report::ReportError &error) {
        print_error(Tr::translate("cli", "the report was not written; the last one is as it was: %1")
                        .arg(QString::fromUtf8(error.what())));
        return kSomeFailed;
    }
    // The command takes no json option, so the output is plain text; in JSON mode text_only would
    // leave the line out.
    Output out(false);
    // The path is filled in last: each arg() call replaces the lowest marker left in the text, so
    // a folder named "50%1" put in earlier would have its own "%1" replaced by the next value.
    out.text_only(Tr::translate("cli", "report: %1 terminal(s), %2 version(s) shown, %3 picture(s) in %4")
                      .arg(written.terminals)
                      .arg(written.versions)
                      .arg(written.images)
                      .arg(QDir::toNativeSeparators(QDir(options.out).absoluteFilePath(QStringLiteral("index.html")))));
    // The pages are already in place here; a lost closing line still changes the exit status.
    return out.broken() ? kSomeFailed : kSucceeded;
}

} // namespace

extern const Command kReportCommand = {
    "report",
    {"report --into ROOT --out DIR [--template DIR]\n                   [--stale HOURS]",
     QT_TRANSLATE_NOOP("help", "Writes a fleet's report into DIR: static pages that open in any browser, from a\n"
                               "folder or a web server, with no script and no network. index.html shows every\n"
                               "terminal worst first, with its state, last success, last change and why it has\n"
                               "been failing; each terminal's page shows the versions that changed it, newest\n"
                               "first, with their differences, the start-up logo before and after as pictures,\n"
                               "and the nights it failed. With --template, each terminal is compared with that\n"
                               "backup too. DIR is replaced whole once the new report is complete."),
     QT_TRANSLATE_NOOP("help", "  --into ROOT      a fleet's backups with their history\n"
                               "  --out DIR        the report's folder\n"
                               "  --title NAME     the fleet's name on the pages (default: the branch's name,\n"
                               "                   when it is not main)\n"
                               "  --branch NAME    another site's branch, in a clone of a central repository\n"
                               "  --template DIR   a golden backup to compare every terminal with\n"
                               "  --stale HOURS    no success for this long (or never) is stale\n"),
     "  velmora-cli report --into nightly --out report --template golden --stale 26\n",
     QT_TRANSLATE_NOOP("help", "  1    standard output could not be written\n")},
    "into out title branch template stale",
    &report,
};

} // namespace cli
