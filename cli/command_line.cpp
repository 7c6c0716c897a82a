/*
 * Turns the program's arguments into an Options value, runs the command they name and gives back
 * its exit status. Parsing settles what can be judged without knowing the command's form: syntax,
 * number ranges and whether the command exists; the command itself then refuses options that do
 * not fit. Bad input travels as an exception from wherever it is found to run_command_line, which
 * prints it and picks the status. Help and version end the run during parsing, before a command is
 * required.
 */
#include "command_line.h"

#include "command_table.h"

#include <QCommandLineParser>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>

namespace cli {
namespace {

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
    // Without this mode -json would be read as -j with the value "son"; with it, a word after a
    // single dash is a long option, the same as --json.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Help."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")}, QStringLiteral("Version."));
    // Where an option has a short and a long name, the long one must come last: names().last()
    // below records the option under it.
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
    parser.addOptions({help,           version,  dir,    targets, into, jobs,       timeout,      wait,       output,
                       json,           encoding, at,     against, push, no_history, branch,       on_failure, on_change,
                       on_new_failure, stale,    report, templ,   out,  full,       skip_missing, to,         title,
                       nightly});
    // parse() only reports what it finds, where process() would print and exit by itself. An
    // unknown option or a missing value is therefore an error even when --help stands beside it.
    if (!parser.parse(arguments))
        usage_error(parser.errorText() + QStringLiteral("; see --help"));

    const QStringList positional = parser.positionalArguments();
    if (parser.isSet(help)) {
        // "backup --help" explains backup; with no command, or a name not in the table, the global
        // help is printed instead of an error. Help also wins over --version when both are given.
        const Command *command = positional.isEmpty() ? nullptr : find_command(positional.first());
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
    // Looking the command up here lets run_command_line call it later without a null check.
    const Command *command = find_command(options.command);
    if (!command)
        usage_error(Tr::translate("cli", "unknown command \"%1\"; see --help").arg(options.command));
    options.arguments = positional.mid(1);
    // Records which options were given, by long name, so that -d x and --dir x both leave "dir"
    // for refuse_options to find. Presence is kept apart from the value, because an option may be
    // given with an empty one. An option that some command must be able to refuse has to be in
    // this list and in the one of refuse_options.
    for (const QCommandLineOption &option :
         {dir,       targets,        into,  jobs,   output, at,  against, push,         no_history, branch, on_failure,
          on_change, on_new_failure, stale, report, templ,  out, full,    skip_missing, to,         title,  nightly}) {
        if (parser.isSet(option))
            options.given.insert(option.names().last());
    }
    // value() is empty for an option that was not given, so copying it unconditionally would wipe
    // the default held by Options. The same goes for output; the plain copies below simply leave
    // an empty text.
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
        // Hours may be fractional, must be above 0 and may reach 24 * 366 = 8784: 0.5 passes, 0
        // and 8785 do not. NaN needs the finite check here too.
        if (!ok || !std::isfinite(hours) || hours <= 0 || hours > 24 * 366)
            usage_error(
                Tr::translate("cli", "--stale must be a number of hours above 0, not \"%1\"").arg(parser.value(stale)));
        options.stale_hours = hours;
    }
    // The encoding of a person list, or of a targets file: every command that reads one takes it.
    if (!options.encoding.isEmpty() && !command->takes(QStringLiteral("encoding")) &&
        !command->takes(QStringLiteral("targets")))
        usage_error(Tr::translate("cli",
                                  "--encoding names the encoding of a person list (convert) or of a targets file "
                                  "(backup, apply, diff, restore)"));
    // toInt refuses fractions and trailing text, so "4.5" and "4x" fail through ok. Without --jobs
    // the default in Options stays.
    if (parser.isSet(jobs)) {
        bool ok = false;
        options.jobs = parser.value(jobs).toInt(&ok);
        if (!ok || options.jobs < 1 || options.jobs > 256)
            usage_error(Tr::translate("cli", "--jobs must be a whole number from 1 to 256, not \"%1\"")
                            .arg(parser.value(jobs)));
    }
    // A timeout must be at least a millisecond and at most an hour.
    if (parser.isSet(timeout))
        options.timeout = seconds_option(QStringLiteral("timeout"), parser.value(timeout), 0.001, 3600);
    // Unlike the timeout, the wait may be 0; its upper bound is one day.
    if (parser.isSet(wait))
        options.lock_wait = seconds_option(QStringLiteral("wait"), parser.value(wait), 0, 86400);
    return options;
}

} // namespace

// Both handlers print the message and return the same status, so a command that throws after it
// has begun its work is also reported as having done nothing. Commands with partial results must
// return their status instead of throwing.
int run_command_line(const QStringList &arguments)
{
    try {
        const std::optional<Options> parsed = parse(arguments);
        if (!parsed)
            return kSucceeded;
        // parse has already found this name in the same table, so the pointer is not null.
        return find_command(parsed->command)->run(*parsed);
    } catch (const UsageError &error) {
        print_error(QString::fromUtf8(error.what()));
        return kNothingDone;
    } catch (const std::exception &error) {
        print_error(QString::fromUtf8(error.what()));
        return kNothingDone;
    }
}

} // namespace cli
