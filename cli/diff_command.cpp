// diff: a terminal against a backup or a version, a fleet against a template, two versions against each other.
#include "command_table.h"

#include "history_access.h"

#include "history/backup_history.h"
#include "pool/ordered_pool.h"
#include "json/json_value.h"

#include <QDir>

#include <map>
#include <set>

using namespace ip;
using history::BackupHistory;
using history::HistoryError;

namespace cli {
namespace {

// Every terminal of two versions: what differs, terminal by terminal, then a summary.
int diff_fleet_versions(const Options &options)
{
    // Both versions have to be named in this form, since there is no terminal to stand in for the
    // second one. This comes before the history is opened.
    require(options, "at", Tr::translate("cli", "diff --into ROOT needs --at REV, the version to use"));
    require(options, "against",
            Tr::translate("cli", "diff --into ROOT without an address compares two versions: give "
                                 "--against REV2 too"));
    const BackupHistory history = open_history(options);
    const history::Version older = resolve(history, options.at);
    const history::Version newer = resolve(history, options.against);
    // The union of both versions' folders, so a terminal added or removed between them is compared
    // too. With A, B in one version and B, C in the other, the joined list A, B, B, C becomes A,
    // B, C. Sorting fixes the order in which terminals are printed.
    QStringList folders = history.folders_at(older.id) + history.folders_at(newer.id);
    folders.removeDuplicates();
    folders.sort();
    // Every backup is read and checked before a line is printed.
    struct Pair {
        QString address;
        std::vector<settings_diff::Difference> differences;
    };
    std::vector<Pair> pairs;
    for (const QString &folder : folders) {
        // A folder name that yields no address is shown as it stands instead of being dropped from
        // the comparison.
        const QString address = history::address_of_folder(folder).value_or(folder);
        // Gives one terminal's set in one version. The folder comes from the union of the two
        // lists, so at most one of the two calls finds it absent and returns an empty set. Both
        // return statements must have the same type, because the lambda's return type is deduced.
        const auto set_at = [&](const history::Version &version) {
            if (!history.folders_at(version.id).contains(folder))
                return settings_copy::BackupSet{}; // not in that version: every file differs
            try {
                return history::backup_at(history, version, folder, address).set;
            } catch (const HistoryError &error) {
                // One unreadable backup ends the whole command. As no pair has been printed by
                // then, the reader never gets a partial comparison. usage_error does not return,
                // so the lambda needs no value after it.
                usage_error(QString::fromUtf8(error.what()));
            }
        };
        Pair pair{address, {}};
        // The --at set goes first and the --against set second, matching the order of the names
        // given to print_differences below.
        settings_diff::compare_sets(set_at(older), set_at(newer), pair.differences);
        pairs.push_back(std::move(pair));
    }
    Output out(options.json);
    std::size_t differ = 0;
    for (const Pair &pair : pairs) {
        // An identical pair prints nothing but still counts in pairs.size(), from which the
        // summary derives the unchanged terminals: 12 pairs of which 3 differ give 9 the same.
        if (pair.differences.empty())
            continue;
        ++differ;
        // The labels follow the options, not the dates: nothing here checks that --at is the
        // earlier version, so with the two swapped the arrow runs from the later one to the
        // earlier.
        print_differences(out, pair.differences, "at", "against",
                          Tr::translate("cli", "%1: version %2 (%3) → version %4 (%5)")
                              .arg(pair.address, older.short_id, local_time(older), newer.short_id, local_time(newer)),
                          options.full);
        // The status is ok although differences were found, because the comparison itself
        // succeeded; the differences show in the exit status. The number fills %1 first, then the
        // two ids fill %2 and %3 together, so the order of the arg calls matters.
        out.result_said(pair.address, QStringLiteral("ok"),
                        QStringLiteral("%1 difference(s) from %2 to %3")
                            .arg(pair.differences.size())
                            .arg(older.short_id, newer.short_id),
                        Tr::translate("cli", "%1 difference(s) from %2 to %3")
                            .arg(pair.differences.size())
                            .arg(older.short_id, newer.short_id));
    }
    json::JsonValue summary(json::JsonValue::Object{});
    summary.set("differ", static_cast<long long>(differ));
    summary.set("same", static_cast<long long>(pairs.size() - differ));
    json::JsonValue record(json::JsonValue::Object{});
    record.set("summary", std::move(summary));
    out.record(record, Tr::translate("cli", "%1 terminal(s) differ, %2 the same, from %3 to %4")
                           .arg(differ)
                           .arg(pairs.size() - differ)
                           .arg(older.short_id, newer.short_id));
    // Status 1 covers both a difference and a failed standard output. Two versions without any
    // terminal folder leave differ at 0 and count as equal.
    return differ == 0 && !output_failed() ? kSucceeded : kSomeFailed;
}

// Chooses among three comparisons: without an address, all terminals of two versions; with an
// address alone, a version against the live terminal; with --against too, two versions of that
// terminal without contacting it.
int diff_versions(const Options &options)
{
    // The options --dir, --targets and --jobs belong to the form without --into and are not
    // accepted here. The check comes before the choice, so it covers all three comparisons.
    refuse_options(options, {"into", "at", "against", "full", "branch"});
    if (options.arguments.isEmpty())
        return diff_fleet_versions(options);
    const TerminalAtVersion older = terminal_at_version(options, QStringLiteral("diff"));
    // Only this case creates a client and reads the terminal. The stored version is the first side
    // and the terminal the second, and print_terminal_diff also decides the exit status.
    if (!options.has(QStringLiteral("against")))
        return print_terminal_diff(
            options, older.target,
            settings_diff::diff(older.target.text, older.backup.set, TerminalClient(options.timeout)),
            Tr::translate("cli", "version %1 (%2)").arg(older.at.short_id, local_time(older.at)));

    // Uses the history that terminal_at_version already opened, so both versions are looked up in
    // the same place, and the same target selects the terminal in each.
    const history::Version against = resolve(older.history, options.against);
    const history::StoredBackup newer = load_version(older.history, against, older.target);
    std::vector<settings_diff::Difference> differences;
    settings_diff::compare_sets(older.backup.set, newer.set, differences);
    Output out(options.json);
    print_differences(out, differences, "at", "against",
                      Tr::translate("cli", "version %1 (%2) → version %3 (%4)")
                          .arg(older.at.short_id, local_time(older.at), against.short_id, local_time(against)),
                      options.full);
    out.result_said(older.target.text, QStringLiteral("ok"),
                    QStringLiteral("%1 difference(s) from %2 to %3")
                        .arg(differences.size())
                        .arg(older.at.short_id, against.short_id),
                    Tr::translate("cli", "%1 difference(s) from %2 to %3")
                        .arg(differences.size())
                        .arg(older.at.short_id, against.short_id));
    // The counts are constants because this point is reached only after both backups of the single
    // terminal were loaded and compared.
    out.summary(1, 0);
    return differences.empty() && !output_failed() ? kSucceeded : kSomeFailed;
}

// Sends every use of --into to diff_versions and handles a backup directory itself, against either
// one terminal or a list. The first needs no pool and returns early; the second reads terminals in
// parallel and keeps its own counts.
int diff(const Options &options)
{
    // Called ahead of the split so that it applies to the --into forms as well.
    reader_may_leave();
    if (options.has(QStringLiteral("into")))
        return diff_versions(options);
    refuse_options(options, {"dir", "targets", "jobs", "full"});
    // Without a targets file there must be exactly one address, which is what lets the
    // single-terminal case below use targets.front().
    if (options.targets.isEmpty() && options.arguments.size() != 1)
        usage_error(Tr::translate("cli", "diff takes one address, or --targets FILE"));
    const std::vector<Target> targets = targets_of(options);
    // The backup is loaded once, before any terminal is contacted, so a bad directory stops the
    // command early. All workers then share this one const set.
    const settings_copy::BackupSet backup = load_checked(options);
    const QString sides = Tr::translate("cli", "backup in %1").arg(QDir::toNativeSeparators(options.dir));
    if (options.targets.isEmpty())
        return print_terminal_diff(options, targets.front(),
                                   settings_diff::diff(targets.front().text, backup, TerminalClient(options.timeout)),
                                   sides);
    // Every terminal of a fleet against one golden backup, read side by side, printed in the list's order.
    const TerminalClient client(options.timeout);
    // One slot per terminal, allocated up front: each worker writes only its own index, so the
    // slots need no lock. The vector must not be resized while the pool runs.
    std::vector<settings_diff::Result> results(targets.size());
    Output out(options.json);
    // These plain counters are changed only in the second callback, which prints. Updating them in
    // the first one, where terminals are read side by side, would be a data race.
    std::size_t read = 0;
    std::size_t differ = 0;
    std::size_t failed = 0;
    pool::run_in_order(
        targets.size(), options.jobs, targets.size(),
        [&](std::size_t i) { results[i] = settings_diff::diff(targets[i].text, backup, client); },
        [&](std::size_t i) {
            const settings_diff::Result &result = results[i];
            // Separates a terminal that was compared from one that failed; an empty difference
            // list alone does not mean that the terminal matches.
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
            // The conditional yields the counter itself, not a copy, so exactly one of the two
            // goes up for each terminal.
            ++(was_read ? read : failed);
            // Only terminals that were read can count as differing, which keeps differ at or below
            // read and the unsigned subtraction below from wrapping. With 10 terminals, 2 failed
            // and 3 differing, read is 8 and the summary says 3 differ, 5 the same, 2 failed.
            if (was_read && !result.differences.empty())
                ++differ;
        });
    json::JsonValue summary(json::JsonValue::Object{});
    summary.set("differ", static_cast<long long>(differ));
    summary.set("same", static_cast<long long>(read - differ));
    summary.set("failed", static_cast<long long>(failed));
    json::JsonValue record(json::JsonValue::Object{});
    record.set("summary", std::move(summary));
    out.record(record, Tr::translate("cli", "%1 differ from the template, %2 the same, %3 failed")
                           .arg(differ)
                           .arg(read - differ)
                           .arg(failed));
    // A terminal that could not be read gives status 1 even when all the others match, so 0 means
    // that every listed terminal was compared and found equal.
    return differ == 0 && failed == 0 && !output_failed() ? kSucceeded : kSomeFailed;
}

} // namespace

extern const Command kDiffCommand = {
    "diff",
    {"diff ADDRESS [--dir DIR]\n  velmora-cli diff --targets FILE --dir TEMPLATE [--jobs N]\n"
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
    "dir targets jobs into at branch against full timeout json",
    &diff,
};

} // namespace cli
