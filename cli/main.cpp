// velmora-cli: the tool's operations without a window, for many terminals at once and for scripts.
#include "commands.h"
#include "convert.h"
#include "history_commands.h"
#include "interrupt.h"
#include "output.h"

#include "fleet/fleet_apply.h"
#include "fleet/fleet_update.h"
#include "i18n/language.h"
#include "image/photo_encoder.h"
#include "ip/backup_store.h"
#include "ip/resource_list.h"
#include "ip/settings_copy.h"
#include "ip/settings_diff.h"
#include "ip/terminal_client.h"
#include "pool/ordered_pool.h"
#include "pool/process_end.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

using namespace ip;
using namespace cli;

namespace {

// The exit statuses, each command's help listing those it can give.
const char *const kExitSucceeded = QT_TRANSLATE_NOOP("help", "  0    everything succeeded\n");
const char *const kExitBadInput = QT_TRANSLATE_NOOP("help", "  2    bad input (an address, a targets file, an option, a missing or damaged\n"
     "       backup, a backup directory in use, a version the history does not hold):\n"
     "       nothing was sent and nothing was written\n");
const char *const kExitReadOnly = QT_TRANSLATE_NOOP("help", "  1    standard output could not be written (a reader that leaves early, as\n"
     "       head does, is no failure: the command ends quietly with 0)\n");

const char *const kExitCodes = QT_TRANSLATE_NOOP("help", "Exit status:\n"
     "  0    everything succeeded\n"
     "  1    a terminal failed, a diff found a difference, a photo had an image\n"
     "       error, a terminal is stale, or standard output could not be written\n"
     "  2    bad input (an address, a targets file, an option, a missing or damaged\n"
     "       backup, a backup directory in use, a version the history does not hold):\n"
     "       nothing was sent and nothing was written\n"
     "  4    a fleet backup's version could not be made, its status recorded or its\n"
     "       push made\n"
     "  8    a fleet backup's --on-failure or --on-change command failed or ran out\n"
     "       of time (4 and 8 add to 1 and to each other: 5 is a terminal and the\n"
     "       push, and so on)\n"
     "  130  interrupted: the terminals in flight finished, the others were skipped\n");

const char *const kTargetsFormat = QT_TRANSLATE_NOOP("help",
     "Targets file (--targets FILE, or - for standard input):\n"
     "  one terminal per line: four numbers from 0 to 255 and an optional :port\n"
     "  (default 80), e.g.\n"
     "      192.168.10.21        # entrance, a comment after the address\n"
     "      192.168.10.22:8080\n"
     "  Blank lines and lines starting with # are skipped; LF, CR LF and CR line\n"
     "  ends are read. A terminal listed twice, however written (127.0.0.1 and\n"
     "  127.0.0.1:80), is refused. The file is UTF-8, UTF-16 with its byte-order mark,\n"
     "  or in the system's code page; --encoding NAME names another (e.g. Shift_JIS).\n");

struct CommandHelp {
    const char *name;
    const char *usage;
    const char *summary;
    const char *options;
    const char *examples;
    const char *exits; // the statuses it can give besides 0 and 2
};

const CommandHelp kCommands[] = {
    {"backup",
     "backup ADDRESS [--dir DIR]\n"
     "  velmora-cli backup (--targets FILE | ADDRESS...) --into ROOT [--jobs N]\n"
     "                     [--push REMOTE | --no-history | --nightly]",
     QT_TRANSLATE_NOOP("help", "Reads a terminal's UI configuration and its six UI resources into a backup\n"
     "directory (default: data), or each terminal of a fleet into ROOT/<address, \":\"\n"
     "as \"_\">. A backup replaces the earlier one whole, or not at all; a failed fleet\n"
     "backup leaves the terminal's last folder as it was. ROOT is a git repository:\n"
     "each fleet backup that changed something becomes a version, one commit named\n"
     "\"backup: N ok, M failed\" with a line per terminal (see history, diff --at,\n"
     "restore, export). What was changed in ROOT by hand since is kept first, as a\n"
     "version \"changed outside velmora-cli\". A version holds the terminals' folders\n"
     "and their seven files, nothing else, on ROOT's one branch. ROOT may not be the\n"
     "working directory, a folder above it or the home folder; --into makes ROOT\n"
     "itself, never a missing folder above it. ROOT is a fleet's folder that velmora\n"
     "made, an empty folder or a new one: another repository, a .git folder and a\n"
     "folder inside a repository or a fleet are refused. Addresses given with --into\n"
     "are backed up alone: the fleet's other terminals keep their status. A backup\n"
     "directory inside a ROOT is written by --into only."),
     QT_TRANSLATE_NOOP("help", "  --dir DIR        the backup directory of one terminal (default: data)\n"
     "  --targets FILE   the fleet's terminals, one per line (- for standard input)\n"
     "  --into ROOT      the folder that holds the fleet's backups and their history\n"
     "  --jobs N         terminals at once (default: 4)\n"
     "  --push REMOTE    then push the history's branch to REMOTE: a path or URL of a\n"
     "                   bare repository, the name of a remote in ROOT's git\n"
     "                   configuration, or - for the URL in the environment variable\n"
     "                   VELMORA_PUSH_REMOTE (a login in it stays off the command\n"
     "                   line)\n"
     "  --branch NAME    the branch of a new ROOT's history (default: main); a site\n"
     "                   that shares a central repository with others uses its own.\n"
     "                   ROOT keeps it: later runs need not repeat it\n"
     "  --no-history     plain folders: no version is made\n"
     "  --on-failure CMD after the history step, run CMD (sh -c; cmd /c on Windows)\n"
     "                   if a terminal, the commit or the push failed\n"
     "  --on-change CMD  after the history step, run CMD if the run made a version (a\n"
     "                   hand edit's too)\n"
     "  --on-new-failure CMD\n"
     "                   run CMD only if a terminal failed that did not the night\n"
     "                   before, or the push failed: a known-dead terminal does not\n"
     "                   mail every night. Each hook gets VELMORA_FAILED,\n"
     "                   VELMORA_NEWLY_FAILED, VELMORA_RECOVERED and VELMORA_CHANGED\n"
     "                   (addresses), VELMORA_VERSION, VELMORA_PUSH (done, failed, not\n"
     "                   asked), VELMORA_ROOT, VELMORA_RESULTS (a JSON file of every\n"
     "                   terminal's result) and VELMORA_SUMMARY (the night told in\n"
     "                   the user's language, for a mail); each may run for 60 s\n"
     "  --report DIR     then write the fleet's report into DIR (see report), with\n"
     "                   --template DIR\n"
     "  --nightly        the push, the report and the hooks that velmora-fleet keeps\n"
     "                   for ROOT in the user's own configuration folder: what the\n"
     "                   nightly entry it registers runs\n"
     "  --timeout S      seconds a terminal or the push may stay silent (default: 10;\n"
     "                   12 times that in all)\n"
     "  --wait S         seconds to wait for a backup directory another process is\n"
     "                   using (default: 10)\n"
     "  --json           JSON lines instead of text\n"),
     "  velmora-cli backup 192.168.10.21 --dir template\n"
     "  velmora-cli backup --targets entrance.txt --into nightly --push /srv/c.git\n"
     "  velmora-cli backup --into osaka --branch osaka --push /srv/c.git\n",
     QT_TRANSLATE_NOOP("help", "  1    a terminal failed, or standard output could not be written\n"
     "  4    (a fleet) the version could not be made, the status recorded, the push\n"
     "       made or the report written\n"
     "  8    (a fleet) --on-failure or --on-change failed or ran out of time 4 and 8\n"
     "       add to 1 and to each other: 5 is a terminal and the push, and so on\n"
     "  130  interrupted: the terminals in flight finished, the others were skipped\n")},
    {"apply", "apply [--dir DIR] [--jobs N] ADDRESS...\n  velmora-cli apply [--dir DIR] --targets FILE",
     QT_TRANSLATE_NOOP("help", "Sends a backup to terminals. The backup is read and checked whole before\n"
     "anything is sent, so a damaged one is refused with nothing sent."),
     QT_TRANSLATE_NOOP("help", "  --dir DIR        the backup to send (default: data)\n"
     "  --targets FILE   the terminals, one per line (- for standard input)\n"
     "  --jobs N         terminals at once (default: 4)\n"
     "  --timeout S      seconds a terminal may stay silent (default: 10)\n"
     "  --wait S         seconds to wait for a backup directory another process is\n"
     "                   using (default: 10)\n"
     "  --json           JSON lines instead of text\n"),
     "  velmora-cli apply --dir template 192.168.10.21 192.168.10.22:8080\n"
     "  velmora-cli apply --dir template --targets entrance.txt --jobs 10\n",
     QT_TRANSLATE_NOOP("help", "  1    a terminal failed, or standard output could not be written\n"
     "  130  interrupted: the terminals in flight finished, the others were skipped\n")},
    {"diff", "diff ADDRESS [--dir DIR]\n  velmora-cli diff --targets FILE --dir TEMPLATE [--jobs N]\n"
             "  velmora-cli diff ADDRESS --into ROOT --at REV [--against REV2]\n"
             "  velmora-cli diff --into ROOT --at REV --against REV2",
     QT_TRANSLATE_NOOP("help", "Shows what differs between a terminal and a backup, by value: numbers by their\n"
     "value, members in any order; text shown as text, long values shortened with\n"
     "their length, and the start-up logo as a picture (format, size, whether the\n"
     "pixels differ). A first line names the two sides. With --targets, every\n"
     "terminal of a fleet is compared with one backup (a golden template). With\n"
     "--into, the backup is the terminal's in a version of the fleet's history; with\n"
     "--against too, two versions are compared, offline, and without an address,\n"
     "every terminal that differs between them is listed. REV is anything git\n"
     "understands (a short id, HEAD~3, a tag) or a date: 2026-12-15 (the end of that\n"
     "day), 2026-12-15 02:00, 2026-12-15T02:00+09:00; local time unless a zone is\n"
     "given. A date means the last version made on or before it; versions are made\n"
     "only when something changed."),
     QT_TRANSLATE_NOOP("help", "  --dir DIR        the backup to compare with (default: data)\n"
     "  --targets FILE   the terminals to compare with it, one per line (- for\n"
     "                   standard input)\n"
     "  --jobs N         terminals at once (default: 4)\n"
     "  --into ROOT      a fleet's backups with their history\n"
     "  --at REV         the version to compare\n"
     "  --branch NAME    another site's branch, in a clone of a central repository\n"
     "  --against REV2   the version to compare it with, instead of the terminal\n"
     "  --full           long values whole, instead of their head and length\n"
     "  --timeout S      seconds the terminal may stay silent (default: 10)\n"
     "  --json           JSON lines instead of text\n"),
     "  velmora-cli diff 192.168.10.22:8080 --dir template\n"
     "  velmora-cli diff --targets entrance.txt --dir golden\n"
     "  velmora-cli diff 192.168.10.22:8080 --into nightly --at HEAD~7 --against HEAD\n"
     "  velmora-cli diff --into nightly --at 2026-12-14 --against 2026-12-15\n",
     QT_TRANSLATE_NOOP("help", "  1    a difference was found, the terminal could not be read, or standard\n"
     "       output could not be written\n")},
    {"status", "status --into ROOT [--stale HOURS] [--branch NAME]",
     QT_TRANSLATE_NOOP("help", "Shows each terminal of a fleet as its last backup run left it, worst first:\n"
     "failing (most runs in a row first), never backed up, stale, ok; with its last\n"
     "success, its last change and the version that made it, and why it has been\n"
     "failing. Every fleet backup with history records it, on a branch of its own\n"
     "beside the versions (velmora-status/BRANCH), which --push sends along. In a\n"
     "clone, fetch that branch first. With --stale, a terminal that has had no\n"
     "success for HOURS (or never) is stale, and the exit status is 1: for a\n"
     "monitoring system to poll."),
     QT_TRANSLATE_NOOP("help", "  --into ROOT      a fleet's backups with their history\n"
     "  --stale HOURS    no success for this long (or never) is stale, and exit\n"
     "                   status 1\n"
     "  --branch NAME    the status of another site's branch (in a clone of a central\n"
     "                   repository)\n"
     "  --json           JSON lines instead of text\n"),
     "  velmora-cli status --into nightly --stale 26\n",
     QT_TRANSLATE_NOOP("help", "  1    (with --stale) a terminal is stale, or standard output could not be\n"
     "       written\n")},
    {"report", "report --into ROOT --out DIR [--template DIR]\n                   [--stale HOURS]",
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
    {"update", "update --into CLONE",
     QT_TRANSLATE_NOOP("help", "Brings a clone of a central repository up to date: fetches every site's\n"
     "versions and status, then moves each branch of the clone that the central\n"
     "repository moved on, with its folders, when the clone holds nothing the central\n"
     "repository lacks and its folders were not changed by hand. For people who do not\n"
     "use git; a night run in the clone waits for it, and it for the night."),
     QT_TRANSLATE_NOOP("help", "  --into CLONE     a clone of a central repository (git clone)\n"
     "  --timeout S      seconds the central repository may stay silent (default: 10;\n"
     "                   12 times that in all)\n"
     "  --wait S         seconds to wait for a night that runs in the clone\n"
     "                   (default: 10)\n"
     "  --json           JSON lines instead of text\n"),
     "  velmora-cli update --into office\n",
     QT_TRANSLATE_NOOP("help", "  1    the clone could not be brought up to date, or standard output could\n"
     "       not be written\n")},
    {"history", "history --into ROOT [--branch NAME | --at REV] [ADDRESS]",
     QT_TRANSLATE_NOOP("help", "Lists the versions of a fleet's backups, newest first: short id, local time,\n"
     "summary. With an address, only the versions that changed that terminal's\n"
     "backup, each with the files it changed. In a clone of a central repository,\n"
     "--branch lists another site's versions."),
     QT_TRANSLATE_NOOP("help", "  --into ROOT      a fleet's backups with their history\n"
     "  --branch NAME    the versions of this branch (default: ROOT's own)\n"
     "  --at REV         the versions up to this one (or up to a date, e.g.\n"
     "                   2026-12-15)\n"
     "  --json           JSON lines instead of text\n"),
     "  velmora-cli history --into nightly\n"
     "  velmora-cli history --into central --branch osaka 192.168.10.21\n",
     kExitReadOnly},
    {"restore", "restore --into ROOT --at REV [--jobs N] ADDRESS...\n"
                "  velmora-cli restore --into ROOT --at REV --targets FILE [--skip-missing]\n"
                "  velmora-cli restore --into ROOT --at REV ADDRESS --to NEW_ADDRESS",
     QT_TRANSLATE_NOOP("help", "Puts each terminal back to its own backup in a version of the fleet's history.\n"
     "Every backup is read from the history (never from the folders) and checked\n"
     "whole before anything is sent."),
     QT_TRANSLATE_NOOP("help", "  --into ROOT      a fleet's backups with their history\n"
     "  --at REV         the version to put back: a short id, HEAD~3, a tag, or a\n"
     "                   date (the last version made on or before it, e.g.\n"
     "                   2026-12-15; versions are made only on change)\n"
     "  --branch NAME    another site's branch, in a clone of a central repository\n"
     "  --targets FILE   the terminals, one per line (- for standard input)\n"
     "  --skip-missing   put back the terminals the version holds; the others fail,\n"
     "                   with nothing sent (without it, the whole restore is refused)\n"
     "  --to ADDRESS     send the one terminal's backup to this address instead: a\n"
     "                   replacement unit\n"
     "  --jobs N         terminals at once (default: 4)\n"
     "  --timeout S      seconds a terminal may stay silent (default: 10)\n"
     "  --json           JSON lines instead of text\n"),
     "  velmora-cli restore --into nightly --at HEAD~1 192.168.10.21 192.168.10.22\n"
     "  velmora-cli restore --into nightly --at 2026/12/07 192.168.10.21 --to 10.0.0.4\n",
     QT_TRANSLATE_NOOP("help", "  1    a terminal failed, or standard output could not be written\n"
     "  130  interrupted: the terminals in flight finished, the others were skipped\n")},
    {"export", "export --into ROOT --at REV ADDRESS --dir OUT",
     QT_TRANSLATE_NOOP("help", "Writes a terminal's backup in a version of the fleet's history as a plain\n"
     "backup directory, for apply to send to another terminal. OUT is replaced whole;\n"
     "a folder holding anything but a backup is left alone."),
     QT_TRANSLATE_NOOP("help", "  --into ROOT      a fleet's backups with their history\n"
     "  --at REV         the version: a short id, HEAD~3, a tag, or a date (the last\n"
     "                   version made on or before it, e.g. 2026-12-15 02:00;\n"
     "                   versions are made only on change)\n"
     "  --branch NAME    another site's branch, in a clone of a central repository\n"
     "  --dir OUT        the backup directory to write\n"
     "  --wait S         seconds to wait for a backup directory another process is\n"
     "                   using (default: 10)\n"
     "  --json           a JSON line instead of text\n"),
     "  velmora-cli export --into nightly --at 3f2a9c1 192.168.10.21 --dir template\n",
     QT_TRANSLATE_NOOP("help", "  1    standard output could not be written\n")},
    {"clear", "clear [--dir DIR]",
     QT_TRANSLATE_NOOP("help", "Deletes a backup. A directory that holds anything but a backup's own files is\n"
     "left alone."),
     QT_TRANSLATE_NOOP("help", "  --dir DIR        the backup directory (default: data)\n"
     "  --wait S         seconds to wait for a backup directory another process is\n"
     "                   using (default: 10)\n"),
     "  velmora-cli clear --dir template\n",
     QT_TRANSLATE_NOOP("help", "  1    standard output could not be written\n")},
    {"check", "check [--dir DIR]",
     QT_TRANSLATE_NOOP("help", "Reads and checks every file of a backup: what apply would refuse, check\n"
     "refuses."),
     QT_TRANSLATE_NOOP("help", "  --dir DIR        the backup directory (default: data)\n"
     "  --json           a JSON line instead of text\n"),
     "  velmora-cli check --dir template\n",
     kExitReadOnly},
    {"convert", "convert LIST.csv [-o FILE] [--jobs N] [--encoding NAME]",
     QT_TRANSLATE_NOOP("help", "Turns a person list into a registration file (default: output.wds), photos as\n"
     "base64 JPEG. The list is CSV text in the system's encoding, twelve columns:\n"
     "surname, given name, age, gender, telephone, e-mail, address, whitelist,\n"
     "blacklist, photo path, remark, user ID, under the Japanese header row\n"
     "  姓,名,年齢,性別,電話番号,メールアドレス,住所,ホワイトリスト,\n"
     "  ブラックリスト,画像パス,備考,ユーザID\n"
     "Relative photo paths are read from the working directory."),
     QT_TRANSLATE_NOOP("help", "  -o, --output F   the registration file; - for standard output; a device or\n"
     "                   pipe is written into\n"
     "  --jobs N         photos at once (default: one per core)\n"
     "  --encoding NAME  the list's encoding, e.g. UTF-8 (drops Excel's byte-order\n"
     "                   mark) or Shift_JIS\n"
     "  --json           a JSON line instead of text\n"),
     "  velmora-cli convert people.csv -o entrance.wds\n",
     QT_TRANSLATE_NOOP("help", "  1    a photo had an image error, or standard output could not be written\n"
     "  130  interrupted: the registration file was not written\n")},
};

const CommandHelp *command_help(const QString &name)
{
    for (const CommandHelp &command : kCommands) {
        if (name == QLatin1String(command.name))
            return &command;
    }
    return nullptr;
}

QString help_text(const char *source)
{
    return Tr::translate("help", source);
}

QString global_help()
{
    QString text = Tr::translate("help", "Usage: velmora-cli COMMAND [options] [arguments]\n\n"
                                         "Backs up, compares and applies the UI settings of Velmora terminals, and "
                                         "turns\nperson lists into registration files.\n\nCommands:\n");
    for (const CommandHelp &command : kCommands)
        text += QStringLiteral("  velmora-cli %1\n").arg(QString::fromUtf8(command.usage));
    text += Tr::translate("help", "\n'velmora-cli COMMAND --help' tells more about one.\n\n") +
            help_text(kTargetsFormat) + u'\n' + help_text(kExitCodes);
    return text;
}

QString help_of(const CommandHelp &command)
{
    const QString exits = help_text(kExitSucceeded) + help_text(command.exits) + help_text(kExitBadInput);
    return Tr::translate("help", "Usage: velmora-cli %1\n\n%2\n\nOptions:\n%3\nExamples:\n%4\nExit status:\n%5")
        .arg(QString::fromUtf8(command.usage), help_text(command.summary), help_text(command.options),
             QString::fromUtf8(command.examples), exits);
}

std::chrono::milliseconds seconds_option(const QString &name, const QString &value, double low, double high)
{
    bool ok = false;
    const double seconds = value.toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds < low || seconds > high)
        usage_error(Tr::translate("cli", "--%1 must be a number of seconds from %2 to %3, not \"%4\"")
                        .arg(name)
                        .arg(low)
                        .arg(high)
                        .arg(value));
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000)));
}

// Parses the whole command line, or throws UsageError; prints help or the version and returns nullopt.
std::optional<Options> parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Help."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")}, QStringLiteral("Version."));
    const QCommandLineOption dir({QStringLiteral("d"), QStringLiteral("dir")}, QString(), QStringLiteral("DIR"));
    const QCommandLineOption targets(QStringLiteral("targets"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption into(QStringLiteral("into"), QString(), QStringLiteral("ROOT"));
    const QCommandLineOption jobs({QStringLiteral("j"), QStringLiteral("jobs")}, QString(), QStringLiteral("N"));
    const QCommandLineOption timeout(QStringLiteral("timeout"), QString(), QStringLiteral("SECONDS"));
    const QCommandLineOption wait(QStringLiteral("wait"), QString(), QStringLiteral("SECONDS"));
    const QCommandLineOption output({QStringLiteral("o"), QStringLiteral("output")}, QString(), QStringLiteral("FILE"));
    const QCommandLineOption json(QStringLiteral("json"), QString());
    const QCommandLineOption encoding(QStringLiteral("encoding"), QString(), QStringLiteral("NAME"));
    const QCommandLineOption at(QStringLiteral("at"), QString(), QStringLiteral("REV"));
    const QCommandLineOption against(QStringLiteral("against"), QString(), QStringLiteral("REV"));
    const QCommandLineOption push(QStringLiteral("push"), QString(), QStringLiteral("REMOTE"));
    const QCommandLineOption no_history(QStringLiteral("no-history"), QString());
    const QCommandLineOption branch(QStringLiteral("branch"), QString(), QStringLiteral("NAME"));
    const QCommandLineOption on_failure(QStringLiteral("on-failure"), QString(), QStringLiteral("CMD"));
    const QCommandLineOption on_change(QStringLiteral("on-change"), QString(), QStringLiteral("CMD"));
    const QCommandLineOption stale(QStringLiteral("stale"), QString(), QStringLiteral("HOURS"));
    const QCommandLineOption report(QStringLiteral("report"), QString(), QStringLiteral("DIR"));
    const QCommandLineOption templ(QStringLiteral("template"), QString(), QStringLiteral("DIR"));
    const QCommandLineOption out(QStringLiteral("out"), QString(), QStringLiteral("DIR"));
    const QCommandLineOption full(QStringLiteral("full"), QString());
    const QCommandLineOption skip_missing(QStringLiteral("skip-missing"), QString());
    const QCommandLineOption to(QStringLiteral("to"), QString(), QStringLiteral("ADDRESS"));
    const QCommandLineOption title(QStringLiteral("title"), QString(), QStringLiteral("NAME"));
    const QCommandLineOption on_new_failure(QStringLiteral("on-new-failure"), QString(), QStringLiteral("CMD"));
    const QCommandLineOption nightly(QStringLiteral("nightly"), QString());
    parser.addOptions({help, version, dir, targets, into, jobs, timeout, wait, output, json, encoding, at, against,
                       push, no_history, branch, on_failure, on_change, on_new_failure, stale, report, templ, out, full,
                       skip_missing, to, title, nightly});
    if (!parser.parse(arguments))
        usage_error(parser.errorText() + QStringLiteral("; see --help"));

    const QStringList positional = parser.positionalArguments();
    if (parser.isSet(help)) {
        const CommandHelp *command = positional.isEmpty() ? nullptr : command_help(positional.first());
        write_text(stdout, command ? help_of(*command) : global_help());
        return std::nullopt;
    }
    if (parser.isSet(version)) {
        std::printf("velmora-cli %s\n", VELMORA_VERSION);
        return std::nullopt;
    }

    Options options;
    if (positional.isEmpty())
        usage_error(Tr::translate("cli", "no command given; see --help"));
    options.command = positional.first();
    if (!command_help(options.command))
        usage_error(Tr::translate("cli", "unknown command \"%1\"; see --help").arg(options.command));
    options.arguments = positional.mid(1);
    for (const QCommandLineOption &option :
         {dir, targets, into, jobs, output, at, against, push, no_history, branch, on_failure, on_change, on_new_failure,
          stale, report, templ, out, full, skip_missing, to, title, nightly}) {
        if (parser.isSet(option))
            options.given.insert(option.names().last());
    }
    if (parser.isSet(dir))
        options.dir = parser.value(dir);
    options.targets = parser.value(targets);
    options.into = parser.value(into);
    if (parser.isSet(output))
        options.output = parser.value(output);
    options.json = parser.isSet(json);
    options.full = parser.isSet(full);
    options.skip_missing = parser.isSet(skip_missing);
    options.to = parser.value(to);
    options.title = parser.value(title);
    options.encoding = parser.value(encoding).toLatin1();
    options.at = parser.value(at);
    options.against = parser.value(against);
    options.push = parser.value(push);
    options.no_history = parser.isSet(no_history);
    options.nightly = parser.isSet(nightly);
    options.branch = parser.value(branch);
    options.on_failure = parser.value(on_failure);
    options.on_change = parser.value(on_change);
    options.on_new_failure = parser.value(on_new_failure);
    options.report = parser.value(report);
    options.templ = parser.value(templ);
    options.out = parser.value(out);
    if (parser.isSet(stale)) {
        bool ok = false;
        const double hours = parser.value(stale).toDouble(&ok);
        if (!ok || !std::isfinite(hours) || hours <= 0 || hours > 24 * 366)
            usage_error(Tr::translate("cli", "--stale must be a number of hours above 0, not \"%1\"").arg(parser.value(stale)));
        options.stale_hours = hours;
    }
    // The encoding of a person list, or of a targets file.
    if (!options.encoding.isEmpty() &&
        !QStringList{QStringLiteral("convert"), QStringLiteral("backup"), QStringLiteral("apply"), QStringLiteral("diff"),
                     QStringLiteral("restore")}
             .contains(options.command))
        usage_error(Tr::translate("cli", "--encoding names the encoding of a person list (convert) or of a targets file "
                                         "(backup, apply, diff, restore)"));
    if (parser.isSet(jobs)) {
        bool ok = false;
        options.jobs = parser.value(jobs).toInt(&ok);
        if (!ok || options.jobs < 1 || options.jobs > 256)
            usage_error(
                Tr::translate("cli", "--jobs must be a whole number from 1 to 256, not \"%1\"").arg(parser.value(jobs)));
    }
    if (parser.isSet(timeout))
        options.timeout = seconds_option(QStringLiteral("timeout"), parser.value(timeout), 0.001, 3600);
    if (parser.isSet(wait))
        options.lock_wait = seconds_option(QStringLiteral("wait"), parser.value(wait), 0, 86400);
    return options;
}

int backup(const Options &options)
{
    // Into a fleet's folder: from a targets file, or the addresses given (backup ADDRESS --into ROOT).
    if (!options.targets.isEmpty() || options.has(QStringLiteral("into")))
        return fleet_backup(options);
    refuse_options(options, {"dir"});
    if (options.arguments.size() != 1)
        usage_error(Tr::translate("cli", "backup takes one address (or --targets FILE --into ROOT)"));
    const std::vector<Target> targets = targets_of(options);
    refuse_inside_root(options);
    const BackupStore store(options.dir);
    try {
        store.refuse_enclosing_working_directory();
    } catch (const StoreError &error) {
        usage_error(QString::fromUtf8(error.what()));
    }
    const TerminalClient client(options.timeout);
    return for_each_terminal(options, targets, Tr::translate("cli", "the backup of these was not made"),
                             [&](const Target &target) {
                                 return settings_copy::back_up(target.text, store, client, store_options(options));
                             });
}

// The backup of a directory, read and checked once; a missing or damaged one is a usage error.
settings_copy::BackupSet load_checked(const Options &options)
{
    try {
        QStringList warnings;
        settings_copy::BackupSet backup = fleet::read_source(options.dir, options.lock_wait, warnings);
        print_warnings(warnings);
        return backup;
    } catch (const fleet::SourceError &error) {
        usage_error(QString::fromUtf8(error.what()));
    }
}

int apply(const Options &options)
{
    refuse_options(options, {"targets", "jobs", "dir"});
    const std::vector<Target> targets = targets_of(options);
    const settings_copy::BackupSet backup = load_checked(options);
    return print_terminal_runs(options, Tr::translate("cli", "these may be half configured"),
                               [&](const fleet::TerminalObserver &observer, const fleet::StopAsked &stop) {
                                   return fleet::apply_to_many(targets, backup, options.jobs, options.timeout, observer, stop);
                               });
}

int diff(const Options &options)
{
    reader_may_leave();
    if (options.has(QStringLiteral("into")))
        return diff_versions(options);
    refuse_options(options, {"dir", "targets", "jobs", "full"});
    if (options.targets.isEmpty() && options.arguments.size() != 1)
        usage_error(Tr::translate("cli", "diff takes one address, or --targets FILE"));
    const std::vector<Target> targets = targets_of(options);
    const settings_copy::BackupSet backup = load_checked(options);
    const QString sides = Tr::translate("cli", "backup in %1").arg(QDir::toNativeSeparators(options.dir));
    if (options.targets.isEmpty())
        return print_terminal_diff(options, targets.front(),
                                   settings_diff::diff(targets.front().text, backup, TerminalClient(options.timeout)),
                                   sides);
    // Every terminal of a fleet against one golden backup, read side by side, printed in the list's order.
    const TerminalClient client(options.timeout);
    std::vector<settings_diff::Result> results(targets.size());
    Output out(options.json);
    std::size_t read = 0;
    std::size_t differ = 0;
    std::size_t failed = 0;
    pool::run_in_order(
        targets.size(), options.jobs, targets.size(),
        [&](std::size_t i) { results[i] = settings_diff::diff(targets[i].text, backup, client); },
        [&](std::size_t i) {
            const settings_diff::Result &result = results[i];
            const bool was_read = result.report.result == settings_copy::Report::Result::Done;
            print_differences(out, result.differences, "backup", "terminal",
                              Tr::translate("cli", "%1 → terminal %2").arg(sides, targets[i].text), options.full);
            if (was_read)
                out.result_said(targets[i].text, QStringLiteral("ok"),
                                QStringLiteral("%1 difference(s)").arg(result.differences.size()),
                                Tr::translate("cli", "%1 difference(s)").arg(result.differences.size()), {},
                                targets[i].name);
            else
                out.result(targets[i].text, QStringLiteral("failed"), result.report.reason, result.report.failure,
                           targets[i].name);
            ++(was_read ? read : failed);
            if (was_read && !result.differences.empty())
                ++differ;
        });
    json::JsonValue summary(json::JsonValue::Object{});
    summary.set("differ", static_cast<long long>(differ));
    summary.set("same", static_cast<long long>(read - differ));
    summary.set("failed", static_cast<long long>(failed));
    json::JsonValue record(json::JsonValue::Object{});
    record.set("summary", std::move(summary));
    out.record(record, Tr::translate("cli", "%1 differ from the template, %2 the same, %3 failed").arg(differ).arg(read - differ).arg(failed));
    return differ == 0 && failed == 0 && !output_failed() ? kSucceeded : kSomeFailed;
}

int clear(const Options &options)
{
    refuse_options(options, {"dir"});
    if (!options.arguments.isEmpty())
        usage_error(Tr::translate("cli", "clear takes no address"));
    refuse_inside_root(options);
    const BackupStore store(options.dir);
    // Only a folder that holds nothing but a backup is emptied: --dir may name any folder at all.
    const QString foreign = store.first_foreign_entry();
    if (!foreign.isEmpty())
        usage_error(Tr::translate("cli", "\"%1\" holds \"%2\", which is not part of a backup; nothing was removed")
                        .arg(QDir::toNativeSeparators(options.dir), foreign));
    const settings_copy::Report report = settings_copy::clear(store, store_options(options));
    print_warnings(report.warnings);
    if (report.error)
        usage_error(*report.error);
    Output out(options.json);
    json::JsonValue object(json::JsonValue::Object{});
    object.set("cleared", options.dir.toStdString());
    out.record(object, Tr::translate("cli", "cleared %1").arg(options.dir));
    return output_failed() ? kSomeFailed : kSucceeded;
}

int check(const Options &options)
{
    reader_may_leave();
    refuse_options(options, {"dir"});
    if (!options.arguments.isEmpty())
        usage_error(Tr::translate("cli", "check takes no address"));
    const settings_copy::BackupSet backup = load_checked(options);
    Output out(options.json);
    const int files = static_cast<int>(backup.resources.size()) + (backup.config ? 1 : 0);
    json::JsonValue object(json::JsonValue::Object{});
    object.set("checked", options.dir.toStdString());
    object.set("files", files);
    out.record(object, Tr::translate("cli", "%1: %2 files, all readable").arg(options.dir, QString::number(files)));
    return output_failed() ? kSomeFailed : kSucceeded;
}

int convert(const Options &options)
{
    refuse_options(options, {"jobs", "output"});
    if (options.arguments.size() != 1)
        usage_error(Tr::translate("cli", "convert takes one person list"));
    InterruptWatch interrupts(Tr::translate("cli", "the registration file was not written"));
    Output out(options.json);
    ConvertOptions convert;
    convert.list = options.arguments.first();
    convert.output = options.output;
    // Photos keep a core busy each: without --jobs, one per core.
    convert.jobs = options.has(QStringLiteral("jobs")) ? options.jobs : pool::default_jobs();
    convert.stop = [&] { return interrupts.interrupted(); };
    convert.encoding = options.encoding;
    return cli::convert(convert, out);
}

int run(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmora-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
    i18n::install_translations(application);
    try {
        const std::optional<Options> parsed = parse(QCoreApplication::arguments());
        if (!parsed)
            return kSucceeded;
        const Options &options = *parsed;
        const QString &command = options.command;
        if (command == QStringLiteral("backup"))
            return backup(options);
        if (command == QStringLiteral("apply"))
            return apply(options);
        if (command == QStringLiteral("diff"))
            return diff(options);
        if (command == QStringLiteral("clear"))
            return clear(options);
        if (command == QStringLiteral("check"))
            return check(options);
        if (command == QStringLiteral("status"))
            return cli::status(options);
        if (command == QStringLiteral("history"))
            return cli::history(options);
        if (command == QStringLiteral("update"))
            return cli::update(options);
        if (command == QStringLiteral("report"))
            return cli::report(options);
        if (command == QStringLiteral("restore"))
            return restore(options);
        if (command == QStringLiteral("export"))
            return export_version(options);
        return convert(options);
    } catch (const UsageError &error) {
        print_error(QString::fromUtf8(error.what()));
        return kNothingDone;
    } catch (const std::exception &error) {
        print_error(QString::fromUtf8(error.what()));
        return kNothingDone;
    }
}

} // namespace

int main(int argc, char **argv)
{
    image::initialise_image_library(); // before any thread: see there
    cli::set_up_streams();
    int status = 0;
    if (argc == 3 && std::strcmp(argv[1], "--push-worker") == 0) {
        QCoreApplication application(argc, argv);
        i18n::install_translations(application); // the child says why in the user's language too
        status = cli::push_worker(QCoreApplication::arguments().value(2));
    } else if (argc == 3 && std::strcmp(argv[1], "--update-worker") == 0) {
        QCoreApplication application(argc, argv);
        status = fleet::update_worker(QCoreApplication::arguments().value(2));
    } else {
        status = run(argc, argv);
    }
    // Everything is written and closed by now.
    return pool::end_process(status);
}
