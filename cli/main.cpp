// velmora-cli: the tool's operations without a window, for many terminals at once and for scripts.
//
//   velmora-cli backup ADDRESS [--dir DIR]
//   velmora-cli backup --targets FILE --into ROOT [--jobs N]
//   velmora-cli apply [--dir DIR] [--jobs N] (ADDRESS... | --targets FILE)
//   velmora-cli diff ADDRESS [--dir DIR]
//   velmora-cli clear [--dir DIR]
//   velmora-cli check [--dir DIR]
//   velmora-cli convert LIST.csv [-o FILE] [--jobs N]
//
// Exit status: 0 when everything succeeded; 1 when some terminal failed, a diff found differences or a
// photo had an image error; 2 on a usage error or when nothing could be done.
#include "convert.h"
#include "output.h"
#include "targets.h"

#include "ip/backup_store.h"
#include "ip/settings_copy.h"
#include "ip/settings_diff.h"
#include "ip/terminal_client.h"
#include "pool/ordered_pool.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <chrono>
#include <cmath>
#include <optional>
#include <vector>

#ifdef _WIN32
#define NOMINMAX
#include <windows.h>
#endif

using namespace ip;

namespace {

enum ExitCode { kSucceeded = 0, kSomeFailed = 1, kNothingDone = 2 };

struct Options {
    QString command;
    QStringList arguments;
    QString dir = QStringLiteral("data");
    QString targets;
    QString into;
    QString output = QStringLiteral("output.wds");
    int jobs = 4;
    bool jobs_given = false;
    std::chrono::milliseconds timeout = TerminalClient::kTransferTimeout;
    std::chrono::milliseconds lock_wait = BackupStore::kLockWait;
    bool json = false;
};

[[noreturn]] void usage_error(const QString &message)
{
    throw cli::UsageError(message.toStdString());
}

Options parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Backs up, compares and applies the UI settings of Velmora terminals, and turns person lists into "
        "registration files.\n\n"
        "Commands:\n"
        "  backup ADDRESS [--dir DIR]                      back up one terminal\n"
        "  backup --targets FILE --into ROOT [--jobs N]    back up many, each into ROOT/<address>\n"
        "  apply [--dir DIR] [--jobs N] ADDRESS...         apply a backup to terminals (or --targets FILE)\n"
        "  diff ADDRESS [--dir DIR]                        show what differs from the backup\n"
        "  clear [--dir DIR]                               delete the backup\n"
        "  check [--dir DIR]                               read and check every file of the backup\n"
        "  convert LIST.csv [-o FILE] [--jobs N]           write the registration file of a person list"));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("backup, apply, diff, clear, check or convert"));
    parser.addPositionalArgument(QStringLiteral("arguments"), QStringLiteral("addresses, or the person list"),
                                 QStringLiteral("[arguments...]"));
    const QCommandLineOption dir({QStringLiteral("d"), QStringLiteral("dir")},
                                 QStringLiteral("Backup directory (default: data)."), QStringLiteral("DIR"));
    const QCommandLineOption targets(QStringLiteral("targets"), QStringLiteral("File of addresses, one per line."),
                                     QStringLiteral("FILE"));
    const QCommandLineOption into(QStringLiteral("into"), QStringLiteral("Root folder of a fleet's backups."),
                                  QStringLiteral("ROOT"));
    const QCommandLineOption jobs(
        {QStringLiteral("j"), QStringLiteral("jobs")},
        QStringLiteral("How many terminals at once (default: 4), or photos (default: one per core)."),
        QStringLiteral("N"));
    const QCommandLineOption timeout(QStringLiteral("timeout"),
                                     QStringLiteral("Seconds a terminal may stay silent (default: 10)."),
                                     QStringLiteral("SECONDS"));
    const QCommandLineOption output({QStringLiteral("o"), QStringLiteral("output")},
                                    QStringLiteral("Registration file to write (default: output.wds)."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Print JSON lines, for scripts."));
    parser.addOptions({dir, targets, into, jobs, timeout, output, json});
    parser.process(arguments);

    Options options;
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        usage_error(QStringLiteral("no command given; see --help"));
    options.command = positional.first();
    options.arguments = positional.mid(1);
    if (parser.isSet(dir))
        options.dir = parser.value(dir);
    options.targets = parser.value(targets);
    options.into = parser.value(into);
    if (parser.isSet(output))
        options.output = parser.value(output);
    options.json = parser.isSet(json);
    if (parser.isSet(jobs)) {
        bool ok = false;
        options.jobs = parser.value(jobs).toInt(&ok);
        if (!ok || options.jobs < 1 || options.jobs > 256)
            usage_error(
                QStringLiteral("--jobs must be a whole number from 1 to 256, not \"%1\"").arg(parser.value(jobs)));
        options.jobs_given = true;
    }
    if (parser.isSet(timeout)) {
        bool ok = false;
        const double seconds = parser.value(timeout).toDouble(&ok);
        if (!ok || !std::isfinite(seconds) || seconds < 0.001 || seconds > 3600)
            usage_error(QStringLiteral("--timeout must be a number of seconds from 0.001 to 3600, not \"%1\"")
                            .arg(parser.value(timeout)));
        options.timeout = std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000)));
    }
    return options;
}

void allow_only(const Options &options, bool targets, bool into, bool jobs, bool dir)
{
    if (!targets && !options.targets.isEmpty())
        usage_error(QStringLiteral("--targets does not apply to %1").arg(options.command));
    if (!into && !options.into.isEmpty())
        usage_error(QStringLiteral("--into does not apply to %1").arg(options.command));
    if (!jobs && options.jobs_given)
        usage_error(QStringLiteral("--jobs does not apply to %1").arg(options.command));
    if (!dir && options.dir != QStringLiteral("data"))
        usage_error(QStringLiteral("--dir does not apply to %1").arg(options.command));
}

// The addresses named on the command line or in the targets file, checked.
QStringList addresses_of(const Options &options)
{
    if (!options.targets.isEmpty() && !options.arguments.isEmpty())
        usage_error(QStringLiteral("give addresses or --targets, not both"));
    const QStringList addresses = options.targets.isEmpty() ? options.arguments : cli::read_targets(options.targets);
    cli::check_addresses(addresses);
    return addresses;
}

// Runs one operation per terminal, `jobs` at a time, and prints each terminal's result line in order.
int for_each_terminal(const Options &options, const QStringList &addresses,
                      const std::function<settings_copy::Report(const QString &)> &operation)
{
    cli::Output out(options.json);
    std::vector<settings_copy::Report> reports(static_cast<std::size_t>(addresses.size()));
    std::size_t ok = 0;
    pool::run_in_order(
        reports.size(), options.jobs, reports.size(),
        [&](std::size_t i) { reports[i] = operation(addresses[static_cast<qsizetype>(i)]); },
        [&](std::size_t i) {
            const bool succeeded = reports[i].succeeded();
            ok += succeeded ? 1 : 0;
            out.result(addresses[static_cast<qsizetype>(i)], succeeded, reports[i].reason);
        },
        pool::Hooks{[&](std::size_t finished) {
                        out.progress(QStringLiteral("terminals: %1 / %2").arg(finished).arg(reports.size()));
                    },
                    {},
                    {}});
    out.summary(ok, reports.size() - ok);
    return ok == reports.size() ? kSucceeded : kSomeFailed;
}

int backup(const Options &options)
{
    const TerminalClient client(options.timeout);
    if (options.targets.isEmpty()) {
        allow_only(options, false, false, false, true);
        if (options.arguments.size() != 1)
            usage_error(QStringLiteral("backup takes one address (or --targets FILE --into ROOT)"));
        const QStringList addresses = addresses_of(options);
        const BackupStore store(options.dir);
        return for_each_terminal(
            options, addresses, [&](const QString &address) { return settings_copy::back_up(address, store, client); });
    }
    allow_only(options, true, true, true, false);
    if (options.into.isEmpty())
        usage_error(QStringLiteral("backup --targets needs --into ROOT"));
    const QStringList addresses = addresses_of(options);
    return for_each_terminal(options, addresses, [&](const QString &address) {
        return settings_copy::back_up(address, BackupStore(options.into + u'/' + cli::folder_for(address)), client);
    });
}

void print_warnings(const QStringList &warnings)
{
    for (const QString &warning : warnings)
        cli::print_error(warning);
}

settings_copy::StoreOptions store_options(const Options &options)
{
    settings_copy::StoreOptions store;
    store.lock_wait = options.lock_wait;
    return store;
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
        return backup;
    } catch (const StoreError &error) {
        usage_error(QStringLiteral("the backup cannot be used: %1").arg(QString::fromUtf8(error.what())));
    }
}

int apply(const Options &options)
{
    allow_only(options, true, false, true, true);
    const QStringList addresses = addresses_of(options);
    const settings_copy::BackupSet backup = load_checked(options);
    const TerminalClient client(options.timeout);
    return for_each_terminal(options, addresses,
                             [&](const QString &address) { return settings_copy::apply(address, backup, client); });
}

int diff(const Options &options)
{
    allow_only(options, false, false, false, true);
    if (options.arguments.size() != 1)
        usage_error(QStringLiteral("diff takes one address"));
    const QStringList addresses = addresses_of(options);
    const settings_copy::BackupSet backup = load_checked(options);
    const settings_diff::Result result =
        settings_diff::diff(addresses.first(), backup, TerminalClient(options.timeout));

    cli::Output out(options.json);
    for (const settings_diff::Difference &difference : result.differences) {
        const QString old_text = settings_diff::shown(difference.backup);
        const QString new_text = settings_diff::shown(difference.current);
        out.record({{QStringLiteral("file"), difference.file},
                    {QStringLiteral("pointer"), difference.pointer},
                    {QStringLiteral("backup"), old_text},
                    {QStringLiteral("terminal"), new_text}},
                   QStringLiteral("%1 %2: %3 -> %4")
                       .arg(difference.file,
                            difference.pointer.isEmpty() ? QStringLiteral("(whole)") : difference.pointer, old_text,
                            new_text));
    }
    const bool read = result.report.result == settings_copy::Report::Result::Done;
    const QString reason =
        read ? QStringLiteral("%1 difference(s)").arg(result.differences.size()) : result.report.reason;
    out.result(addresses.first(), read, reason);
    out.summary(read ? 1 : 0, read ? 0 : 1);
    return read && result.differences.empty() ? kSucceeded : kSomeFailed;
}

int clear(const Options &options)
{
    allow_only(options, false, false, false, true);
    if (!options.arguments.isEmpty())
        usage_error(QStringLiteral("clear takes no address"));
    const BackupStore store(options.dir);
    // Only a folder that holds nothing but a backup is emptied: --dir names any folder at all.
    const QString foreign = store.first_foreign_entry();
    if (!foreign.isEmpty())
        usage_error(QStringLiteral("\"%1\" is not only a backup: it holds \"%2\"; nothing was removed")
                        .arg(QDir::toNativeSeparators(options.dir), foreign));
    const settings_copy::Report report = settings_copy::clear(store, store_options(options));
    print_warnings(report.warnings);
    if (report.error)
        usage_error(*report.error);
    cli::Output out(options.json);
    out.record({{QStringLiteral("cleared"), options.dir}}, QStringLiteral("cleared %1").arg(options.dir));
    return kSucceeded;
}

int check(const Options &options)
{
    allow_only(options, false, false, false, true);
    if (!options.arguments.isEmpty())
        usage_error(QStringLiteral("check takes no address"));
    const settings_copy::BackupSet backup = load_checked(options);
    cli::Output out(options.json);
    const QString files = QString::number(backup.resources.size() + (backup.config ? 1 : 0));
    out.record({{QStringLiteral("checked"), options.dir}, {QStringLiteral("files"), files}},
               QStringLiteral("%1: %2 files, all readable").arg(options.dir, files));
    return kSucceeded;
}

int convert(const Options &options)
{
    allow_only(options, false, false, true, false);
    if (options.arguments.size() != 1)
        usage_error(QStringLiteral("convert takes one person list"));
    // Photos keep a core busy each: without --jobs, one per core.
    const int jobs = options.jobs_given ? options.jobs : pool::default_jobs();
    return cli::convert(options.arguments.first(), options.output, jobs, cli::Output(options.json));
}

} // namespace

int main(int argc, char **argv)
{
#ifdef _WIN32
    // Japanese names and messages reach the console as UTF-8.
    SetConsoleOutputCP(CP_UTF8);
#endif
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmora-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
    try {
        const Options options = parse(QCoreApplication::arguments());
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
        if (options.command == QStringLiteral("convert"))
            return convert(options);
        usage_error(QStringLiteral("unknown command \"%1\"; see --help").arg(options.command));
    } catch (const cli::UsageError &error) {
        cli::print_error(QString::fromUtf8(error.what()));
        return kNothingDone;
    } catch (const std::exception &error) {
        cli::print_error(QString::fromUtf8(error.what()));
        return kNothingDone;
    }
}
