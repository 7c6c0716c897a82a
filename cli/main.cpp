// velmora-cli: the tool's operations without a window, for many terminals at once and for scripts.
#include "convert.h"
#include "interrupt.h"
#include "output.h"
#include "targets.h"

#include "ip/backup_store.h"
#include "ip/resource_list.h"
#include "ip/settings_copy.h"
#include "ip/settings_diff.h"
#include "ip/terminal_client.h"
#include "pool/ordered_pool.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

using namespace ip;

namespace {

enum ExitCode { kSucceeded = 0, kSomeFailed = 1, kNothingDone = 2, kInterrupted = 130 };

const QString kExitCodes = QStringLiteral(
    "Exit status:\n"
    "  0    everything succeeded\n"
    "  1    a terminal failed, a diff found a difference, a photo had an image error, or standard output\n"
    "       could not be written\n"
    "  2    bad input (an address, a targets file, an option, a missing or damaged backup, a backup\n"
    "       directory in use): nothing was sent and nothing was written\n"
    "  130  interrupted: the terminals in flight finished, the others were skipped\n");

const QString kTargetsFormat = QStringLiteral(
    "Targets file (--targets FILE, or - for standard input):\n"
    "  one terminal per line: four numbers from 0 to 255 and an optional :port (default 80), e.g.\n"
    "      192.168.10.21        # entrance, a comment after the address\n"
    "      192.168.10.22:8080\n"
    "  blank lines and lines starting with # are skipped; LF, CR LF and CR line ends are read.\n"
    "  A terminal listed twice, however written (127.0.0.1 and 127.0.0.1:80), is refused.\n");

struct CommandHelp {
    const char *name;
    const char *usage;
    const char *summary;
    const char *options;
    const char *examples;
};

const CommandHelp kCommands[] = {
    {"backup", "backup ADDRESS [--dir DIR]\n  velmora-cli backup --targets FILE --into ROOT [--jobs N]",
     "Reads a terminal's UI configuration and its six UI resources into a backup directory (default: data),\n"
     "or each terminal of a fleet into ROOT/<address, \":\" as \"_\">. A backup replaces the earlier one\n"
     "whole, or not at all; a failed fleet backup leaves no folder behind.",
     "  --dir DIR        the backup directory of one terminal (default: data)\n"
     "  --targets FILE   the fleet's terminals, one per line (- for standard input)\n"
     "  --into ROOT      the folder that holds the fleet's backups\n"
     "  --jobs N         terminals at once (default: 4)\n"
     "  --timeout S      seconds a terminal may stay silent (default: 10; 12 times that in all)\n"
     "  --wait S         seconds to wait for a backup directory another process is using (default: 10)\n"
     "  --json           JSON lines instead of text\n",
     "  velmora-cli backup 192.168.10.21 --dir template\n"
     "  velmora-cli backup --targets entrance.txt --into nightly --jobs 8\n"},
    {"apply", "apply [--dir DIR] [--jobs N] ADDRESS...\n  velmora-cli apply [--dir DIR] --targets FILE",
     "Sends a backup to terminals. The backup is read and checked whole before anything is sent, so a\n"
     "damaged one is refused with nothing sent.",
     "  --dir DIR        the backup to send (default: data)\n"
     "  --targets FILE   the terminals, one per line (- for standard input)\n"
     "  --jobs N         terminals at once (default: 4)\n"
     "  --timeout S      seconds a terminal may stay silent (default: 10)\n"
     "  --wait S         seconds to wait for a backup directory another process is using (default: 10)\n"
     "  --json           JSON lines instead of text\n",
     "  velmora-cli apply --dir template 192.168.10.21 192.168.10.22:8080\n"
     "  velmora-cli apply --dir template --targets entrance.txt --jobs 10\n"},
    {"diff", "diff ADDRESS [--dir DIR]",
     "Shows what differs between a terminal and a backup, by value: numbers by their value, members in\n"
     "any order; long values are shortened, with their length.",
     "  --dir DIR        the backup to compare with (default: data)\n"
     "  --timeout S      seconds the terminal may stay silent (default: 10)\n"
     "  --json           JSON lines instead of text\n",
     "  velmora-cli diff 192.168.10.22:8080 --dir template\n"},
    {"clear", "clear [--dir DIR]",
     "Deletes a backup. A directory that holds anything but a backup's own files is left alone.",
     "  --dir DIR        the backup directory (default: data)\n"
     "  --wait S         seconds to wait for a backup directory another process is using (default: 10)\n",
     "  velmora-cli clear --dir template\n"},
    {"check", "check [--dir DIR]",
     "Reads and checks every file of a backup: what apply would refuse, check refuses.",
     "  --dir DIR        the backup directory (default: data)\n"
     "  --json           a JSON line instead of text\n",
     "  velmora-cli check --dir template\n"},
    {"convert", "convert LIST.csv [-o FILE] [--jobs N] [--encoding NAME]",
     "Turns a person list into a registration file (default: output.wds), photos as base64 JPEG. The list\n"
     "is CSV text in the system's encoding, twelve columns: surname, given name, age, gender, telephone,\n"
     "e-mail, address, whitelist, blacklist, photo path, remark, user ID, under the Japanese header row\n"
     "(姓,名,年齢,性別,電話番号,メールアドレス,住所,ホワイトリスト,ブラックリスト,画像パス,備考,ユーザID).\n"
     "Relative photo paths are read from the working directory.",
     "  -o, --output F   the registration file; - for standard output; a device or pipe is written into\n"
     "  --jobs N         photos at once (default: one per core)\n"
     "  --encoding NAME  the list's encoding, e.g. UTF-8 (drops Excel's byte-order mark) or Shift_JIS\n"
     "  --json           a JSON line instead of text\n",
     "  velmora-cli convert people.csv -o entrance.wds\n"},
};

const CommandHelp *command_help(const QString &name)
{
    for (const CommandHelp &command : kCommands) {
        if (name == QLatin1String(command.name))
            return &command;
    }
    return nullptr;
}

QString global_help()
{
    QString text = QStringLiteral(
        "Usage: velmora-cli COMMAND [options] [arguments]\n\n"
        "Backs up, compares and applies the UI settings of Velmora terminals, and turns person lists into\n"
        "registration files.\n\nCommands:\n");
    for (const CommandHelp &command : kCommands)
        text += QStringLiteral("  velmora-cli %1\n").arg(QLatin1String(command.usage));
    text += QStringLiteral("\n'velmora-cli COMMAND --help' tells more about one.\n\n") + kTargetsFormat +
            u'\n' + kExitCodes;
    return text;
}

QString help_of(const CommandHelp &command)
{
    return QStringLiteral("Usage: velmora-cli %1\n\n%2\n\nOptions:\n%3\nExamples:\n%4\n%5")
        .arg(QLatin1String(command.usage), QLatin1String(command.summary), QLatin1String(command.options),
             QLatin1String(command.examples), kExitCodes);
}

struct Options {
    QString command;
    QStringList arguments;
    QString dir = QStringLiteral("data");
    bool dir_given = false;
    QString targets;
    QString into;
    QString output = QStringLiteral("output.wds");
    bool output_given = false;
    int jobs = 4;
    bool jobs_given = false;
    std::chrono::milliseconds timeout = TerminalClient::kTransferTimeout;
    std::chrono::milliseconds lock_wait = BackupStore::kLockWait;
    bool json = false;
    QByteArray encoding;
};

[[noreturn]] void usage_error(const QString &message)
{
    throw cli::UsageError(message.toStdString());
}

std::chrono::milliseconds seconds_option(const QString &name, const QString &value, double low, double high)
{
    bool ok = false;
    const double seconds = value.toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds < low || seconds > high)
        usage_error(QStringLiteral("--%1 must be a number of seconds from %2 to %3, not \"%4\"")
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
    parser.addOptions({help, version, dir, targets, into, jobs, timeout, wait, output, json, encoding});
    if (!parser.parse(arguments))
        usage_error(parser.errorText() + QStringLiteral("; see --help"));

    const QStringList positional = parser.positionalArguments();
    if (parser.isSet(help)) {
        const CommandHelp *command = positional.isEmpty() ? nullptr : command_help(positional.first());
        const QByteArray text = (command ? help_of(*command) : global_help()).toUtf8();
        std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
        return std::nullopt;
    }
    if (parser.isSet(version)) {
        std::printf("velmora-cli %s\n", VELMORA_VERSION);
        return std::nullopt;
    }

    Options options;
    if (positional.isEmpty())
        usage_error(QStringLiteral("no command given; see --help"));
    options.command = positional.first();
    if (!command_help(options.command))
        usage_error(QStringLiteral("unknown command \"%1\"; see --help").arg(options.command));
    options.arguments = positional.mid(1);
    options.dir_given = parser.isSet(dir);
    if (options.dir_given)
        options.dir = parser.value(dir);
    options.targets = parser.value(targets);
    options.into = parser.value(into);
    options.output_given = parser.isSet(output);
    if (options.output_given)
        options.output = parser.value(output);
    options.json = parser.isSet(json);
    options.encoding = parser.value(encoding).toLatin1();
    if (!options.encoding.isEmpty() && options.command != QStringLiteral("convert"))
        usage_error(QStringLiteral("--encoding is for convert: it names a person list's encoding"));
    if (parser.isSet(jobs)) {
        bool ok = false;
        options.jobs = parser.value(jobs).toInt(&ok);
        if (!ok || options.jobs < 1 || options.jobs > 256)
            usage_error(
                QStringLiteral("--jobs must be a whole number from 1 to 256, not \"%1\"").arg(parser.value(jobs)));
        options.jobs_given = true;
    }
    if (parser.isSet(timeout))
        options.timeout = seconds_option(QStringLiteral("timeout"), parser.value(timeout), 0.001, 3600);
    if (parser.isSet(wait))
        options.lock_wait = seconds_option(QStringLiteral("wait"), parser.value(wait), 0, 86400);
    return options;
}

// What each command takes besides its arguments; anything else is named with what would work instead.
void refuse_options(const Options &options, bool targets, bool into, bool jobs, bool dir, bool output)
{
    const QString &command = options.command;
    if (!targets && !options.targets.isEmpty())
        usage_error(command == QStringLiteral("diff")
                        ? QStringLiteral("diff compares one terminal: give its address instead of --targets")
                        : QStringLiteral("--targets does not apply to %1").arg(command));
    if (!into && !options.into.isEmpty())
        usage_error(command == QStringLiteral("backup")
                        ? QStringLiteral("--into needs --targets FILE (a fleet backup); one terminal is backed up "
                                         "with --dir DIR")
                        : QStringLiteral("--into does not apply to %1; use --dir DIR").arg(command));
    if (!jobs && options.jobs_given)
        usage_error(QStringLiteral("--jobs does not apply to %1: it works on one thing").arg(command));
    if (!dir && options.dir_given)
        usage_error(command == QStringLiteral("backup")
                        ? QStringLiteral("--dir is for one terminal; a fleet backup goes --into ROOT, one folder "
                                         "per terminal")
                        : QStringLiteral("--dir does not apply to %1").arg(command));
    if (!output && options.output_given)
        usage_error(QStringLiteral("-o does not apply to %1; it is for convert").arg(command));
}

// The terminals named on the command line or in the targets file, checked.
std::vector<cli::Target> targets_of(const Options &options)
{
    if (!options.targets.isEmpty() && !options.arguments.isEmpty())
        usage_error(QStringLiteral("give addresses or --targets, not both"));
    std::vector<cli::Target> targets =
        options.targets.isEmpty() ? cli::parse_targets(options.arguments) : cli::read_targets(options.targets);
    cli::refuse_duplicates(targets);
    return targets;
}

settings_copy::StoreOptions store_options(const Options &options, bool create_first = true)
{
    settings_copy::StoreOptions store;
    store.lock_wait = options.lock_wait;
    store.create_first = create_first;
    return store;
}

void print_warnings(const QStringList &warnings)
{
    for (const QString &warning : warnings)
        cli::print_error(warning);
}

// Runs one operation per terminal, `jobs` at a time, and prints each terminal's result line in order.
// An interrupt or a closed standard output starts no new terminal; those in flight finish, and the
// others are reported as skipped.
int for_each_terminal(const Options &options, const std::vector<cli::Target> &targets, const QString &in_flight_means,
                      const std::function<settings_copy::Report(const cli::Target &)> &operation)
{
    cli::InterruptWatch interrupts(in_flight_means);
    cli::Output out(options.json);
    struct Outcome {
        settings_copy::Report report;
        bool skipped = false;
    };
    std::vector<Outcome> outcomes(targets.size());
    std::mutex running_mutex;
    std::map<std::size_t, QElapsedTimer> running;
    std::size_t ok = 0;
    std::size_t failed = 0;
    std::size_t skipped = 0;
    std::size_t finished = 0;
    QElapsedTimer last_status;
    last_status.start();

    const auto show_status = [&] {
        std::lock_guard lock(running_mutex);
        QString text = QStringLiteral("%1/%2 done, %3 running").arg(finished).arg(targets.size()).arg(running.size());
        const auto slowest = std::max_element(running.begin(), running.end(), [](const auto &a, const auto &b) {
            return a.second.elapsed() < b.second.elapsed();
        });
        if (slowest != running.end())
            text += QStringLiteral("; slowest %1 (%2 s)")
                        .arg(targets[slowest->first].text)
                        .arg(slowest->second.elapsed() / 1000);
        out.status(text);
    };

    pool::run_in_order(
        targets.size(), options.jobs, targets.size(),
        [&](std::size_t i) {
            if (interrupts.interrupted() || out.broken()) {
                outcomes[i].skipped = true;
                return;
            }
            {
                std::lock_guard lock(running_mutex);
                running[i].start();
            }
            interrupts.started(i, targets[i].text);
            outcomes[i].report = operation(targets[i]);
            interrupts.finished(i);
            std::lock_guard lock(running_mutex);
            running.erase(i);
        },
        [&](std::size_t i) {
            const Outcome &outcome = outcomes[i];
            print_warnings(outcome.report.warnings);
            if (outcome.skipped) {
                ++skipped;
                out.result(targets[i].text, QStringLiteral("skipped"),
                           interrupts.interrupted() ? QStringLiteral("interrupted")
                                                    : QStringLiteral("standard output closed"));
                return;
            }
            const bool succeeded = outcome.report.succeeded();
            ++(succeeded ? ok : failed);
            out.result(targets[i].text, succeeded ? QStringLiteral("ok") : QStringLiteral("failed"),
                       outcome.report.reason);
        },
        pool::Hooks{[&](std::size_t now_finished) {
                        finished = now_finished;
                        show_status();
                    },
                    [&] {
                        if (last_status.elapsed() >= 250) {
                            last_status.restart();
                            show_status();
                        }
                    },
                    {}});
    out.summary(ok, failed, skipped);
    if (interrupts.interrupted())
        return kInterrupted;
    return failed == 0 && skipped == 0 && !out.broken() ? kSucceeded : kSomeFailed;
}

int backup(const Options &options)
{
    const TerminalClient client(options.timeout);
    if (options.targets.isEmpty()) {
        refuse_options(options, false, false, false, true, false);
        if (options.arguments.size() != 1)
            usage_error(QStringLiteral("backup takes one address (or --targets FILE --into ROOT)"));
        const std::vector<cli::Target> targets = targets_of(options);
        const BackupStore store(options.dir);
        try {
            store.refuse_enclosing_working_directory();
        } catch (const StoreError &error) {
            usage_error(QString::fromUtf8(error.what()));
        }
        return for_each_terminal(options, targets, QStringLiteral("the backup of these was not made"),
                                 [&](const cli::Target &target) {
                                     return settings_copy::back_up(target.text, store, client, store_options(options));
                                 });
    }
    refuse_options(options, true, true, true, false, false);
    if (options.into.isEmpty())
        usage_error(QStringLiteral("backup --targets needs --into ROOT, the folder for the fleet's backups"));
    const std::vector<cli::Target> targets = targets_of(options);
    // Each terminal's folder is locked on its own, so that the fleet's backups run side by side.
    return for_each_terminal(options, targets, QStringLiteral("the backup of these was not made"),
                             [&](const cli::Target &target) {
                                 return settings_copy::back_up(
                                     target.text, BackupStore(options.into + u'/' + cli::folder_for(target.endpoint)),
                                     client, store_options(options, false));
                             });
}

// What a backup writes: "ui.json" an object; a resource file an object whose "cmd", if any, names it.
void check_shape(const settings_copy::BackupSet &backup, const QString &directory)
{
    const auto refuse = [&](const QString &file, const QString &why) {
        usage_error(QStringLiteral("the backup cannot be used: \"%1\" %2")
                        .arg(QDir::toNativeSeparators(directory + u'/' + file), why));
    };
    if (backup.config && !backup.config->is_object())
        refuse(QStringLiteral("ui.json"), QStringLiteral("is not a JSON object"));
    for (const auto &[name, value] : backup.resources) {
        const QString file = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())) +
                             QStringLiteral(".json");
        if (!value.is_object())
            refuse(file, QStringLiteral("is not a JSON object"));
        const JsonValue *cmd = value.find("cmd");
        if (cmd && (cmd->kind() != JsonValue::Kind::String || cmd->as_string() != name))
            refuse(file, QStringLiteral("names another resource in its \"cmd\""));
    }
}

// The backup of a directory, read and checked once; a missing or damaged one is a usage error.
settings_copy::BackupSet load_checked(const Options &options)
{
    const BackupStore store(options.dir);
    try {
        QStringList warnings;
        settings_copy::BackupSet backup = settings_copy::load_backup(store, store_options(options), warnings);
        print_warnings(warnings);
        if (!backup.config)
            usage_error(QStringLiteral("there is no backup in \"%1\" (no ui.json)")
                            .arg(QDir::toNativeSeparators(options.dir)));
        check_shape(backup, options.dir);
        return backup;
    } catch (const StoreError &error) {
        usage_error(QStringLiteral("the backup cannot be used: %1").arg(QString::fromUtf8(error.what())));
    }
}

int apply(const Options &options)
{
    refuse_options(options, true, false, true, true, false);
    const std::vector<cli::Target> targets = targets_of(options);
    const settings_copy::BackupSet backup = load_checked(options);
    const TerminalClient client(options.timeout);
    return for_each_terminal(options, targets, QStringLiteral("these may be half configured"),
                             [&](const cli::Target &target) { return settings_copy::apply(target.text, backup, client); });
}

// A JSON Pointer as printed on a line: control characters escaped, so that one difference is one line.
QString printable(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

int diff(const Options &options)
{
    refuse_options(options, false, false, false, true, false);
    if (options.arguments.size() != 1)
        usage_error(QStringLiteral("diff takes one address"));
    const std::vector<cli::Target> targets = targets_of(options);
    const settings_copy::BackupSet backup = load_checked(options);
    const settings_diff::Result result =
        settings_diff::diff(targets.front().text, backup, TerminalClient(options.timeout));

    cli::Output out(options.json);
    for (const settings_diff::Difference &difference : result.differences) {
        const QString old_text = settings_diff::shown(difference.backup);
        const QString new_text = settings_diff::shown(difference.current);
        JsonValue object(JsonValue::Object{});
        object.set("file", difference.file.toStdString());
        object.set("pointer", difference.pointer.toStdString());
        object.set("backup", old_text.toStdString());
        object.set("terminal", new_text.toStdString());
        out.record(object, QStringLiteral("%1 %2: %3 -> %4")
                               .arg(difference.file,
                                    difference.pointer.isEmpty() ? QStringLiteral("(whole)")
                                                                 : printable(difference.pointer),
                                    old_text, new_text));
    }
    const bool read = result.report.result == settings_copy::Report::Result::Done;
    const QString reason =
        read ? QStringLiteral("%1 difference(s)").arg(result.differences.size()) : result.report.reason;
    out.result(targets.front().text, read ? QStringLiteral("ok") : QStringLiteral("failed"), reason);
    out.summary(read ? 1 : 0, read ? 0 : 1);
    return read && result.differences.empty() && !out.broken() ? kSucceeded : kSomeFailed;
}

int clear(const Options &options)
{
    refuse_options(options, false, false, false, true, false);
    if (!options.arguments.isEmpty())
        usage_error(QStringLiteral("clear takes no address"));
    const BackupStore store(options.dir);
    // Only a folder that holds nothing but a backup is emptied: --dir may name any folder at all.
    const QString foreign = store.first_foreign_entry();
    if (!foreign.isEmpty())
        usage_error(QStringLiteral("\"%1\" holds \"%2\", which is not part of a backup; nothing was removed")
                        .arg(QDir::toNativeSeparators(options.dir), foreign));
    const settings_copy::Report report = settings_copy::clear(store, store_options(options));
    print_warnings(report.warnings);
    if (report.error)
        usage_error(*report.error);
    cli::Output out(options.json);
    JsonValue object(JsonValue::Object{});
    object.set("cleared", options.dir.toStdString());
    out.record(object, QStringLiteral("cleared %1").arg(options.dir));
    return out.broken() ? kSomeFailed : kSucceeded;
}

int check(const Options &options)
{
    refuse_options(options, false, false, false, true, false);
    if (!options.arguments.isEmpty())
        usage_error(QStringLiteral("check takes no address"));
    const settings_copy::BackupSet backup = load_checked(options);
    cli::Output out(options.json);
    const int files = static_cast<int>(backup.resources.size()) + (backup.config ? 1 : 0);
    JsonValue object(JsonValue::Object{});
    object.set("checked", options.dir.toStdString());
    object.set("files", files);
    out.record(object, QStringLiteral("%1: %2 files, all readable").arg(options.dir).arg(files));
    return out.broken() ? kSomeFailed : kSucceeded;
}

int convert(const Options &options)
{
    refuse_options(options, false, false, true, false, true);
    if (options.arguments.size() != 1)
        usage_error(QStringLiteral("convert takes one person list"));
    cli::InterruptWatch interrupts(QStringLiteral("the registration file was not written"));
    cli::Output out(options.json);
    cli::ConvertOptions convert;
    convert.list = options.arguments.first();
    convert.output = options.output;
    // Photos keep a core busy each: without --jobs, one per core.
    convert.jobs = options.jobs_given ? options.jobs : pool::default_jobs();
    convert.stop = [&] { return interrupts.interrupted(); };
    convert.encoding = options.encoding;
    return cli::convert(convert, out);
}

int run(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmora-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
    try {
        const std::optional<Options> parsed = parse(QCoreApplication::arguments());
        if (!parsed)
            return kSucceeded;
        const Options &options = *parsed;
        if (options.command == QStringLiteral("backup"))
            return backup(options);
        if (options.command == QStringLiteral("apply"))
            return apply(options);
        if (options.command == QStringLiteral("diff"))
            return diff(options);
        if (options.command == QStringLiteral("clear"))
            return clear(options);
        if (options.command == QStringLiteral("check"))
            return check(options);
        return convert(options);
    } catch (const cli::UsageError &error) {
        cli::print_error(QString::fromUtf8(error.what()));
        return kNothingDone;
    } catch (const std::exception &error) {
        cli::print_error(QString::fromUtf8(error.what()));
        return kNothingDone;
    }
}

} // namespace

int main(int argc, char **argv)
{
    cli::set_up_streams();
    const int status = run(argc, argv);
#ifdef _WIN32
    // Everything is written and closed by now. The DLLs' detach handlers are skipped: after transfers on
    // several threads, one of them can wait forever for a thread that process exit has already ended.
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
#endif
    return status;
}
