/*
 * Gives the commands their common steps: refusing options, reading targets and backups, running an
 * operation over many terminals and printing differences. For a run over terminals, TerminalLines
 * supplies callbacks that turn each event into output and a stop test that the run can ask; the
 * counts that come back decide the exit status. The table of running terminals is shared by those
 * callbacks and the status line under one mutex. Input errors leave as UsageError, so these
 * functions must be called beneath run_command_line.
 */
#include "commands.h"

#include "interrupt.h"

#include "image/image_compare.h"

#include "fleet/fleet_apply.h"
#include "fleet/terminal_runs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <map>
#include <mutex>

using namespace ip;

namespace cli {
namespace {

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

// What to use instead of an option that a command does not take, where there is something better to say
// than that it does not apply.
QString instead(const Options &options, const QString &option)
{
    const QString &command = options.command;
    // Either option marks the command as meant for a fleet. "backup --dir x --into r" thus gets
    // the hint about one folder per terminal, while without them a refused --dir falls through to
    // the general sentence.
    const bool fleet = !options.targets.isEmpty() || options.has(QStringLiteral("into"));
    if (option == QStringLiteral("targets") && command == QStringLiteral("diff"))
        return Tr::translate("cli",
                             "--targets compares a fleet with one backup (--dir DIR); with --into, diff compares "
                             "versions: --at REV --against REV2 without an address");
    if (option == QStringLiteral("into") && command == QStringLiteral("apply"))
        return Tr::translate("cli", "--into does not apply to apply; use --dir DIR, or restore --into ROOT --at REV");
    if (option == QStringLiteral("dir") && command == QStringLiteral("backup") && fleet)
        return Tr::translate("cli",
                             "--dir is for one terminal; a fleet backup goes --into ROOT, one folder per terminal");
    if (option == QStringLiteral("jobs"))
        return Tr::translate("cli", "--jobs does not apply to %1: it works on one thing").arg(command);
    if (option == QStringLiteral("output"))
        return Tr::translate("cli", "-o does not apply to %1; it is for convert").arg(command);
    if ((option == QStringLiteral("push") || option == QStringLiteral("no-history") ||
         option == QStringLiteral("branch") || option == QStringLiteral("on-failure") ||
         option == QStringLiteral("on-change") || option == QStringLiteral("on-new-failure") ||
         option == QStringLiteral("nightly")) &&
        command == QStringLiteral("backup"))
        return Tr::translate("cli", "--%1 is for a fleet's history: backup --targets FILE --into ROOT").arg(option);
    if ((option == QStringLiteral("at") || option == QStringLiteral("against")) && command == QStringLiteral("diff"))
        return Tr::translate("cli", "--%1 names a version of a fleet's history: diff ADDRESS --into ROOT --at REV")
            .arg(option);
    return Tr::translate("cli", "--%1 does not apply to %2").arg(option, command);
}

// A picture told by what it is: never its base64.
QString described(const QByteArray &bytes)
{
    const QString size = QString::number(bytes.size());
    // No facts means the bytes could not be recognised as an image; only their size is told then.
    if (const std::optional<image::ImageFacts> facts = image::image_facts(bytes))
        return QStringLiteral("%1 %2 x %3, %4 bytes").arg(facts->format).arg(facts->width).arg(facts->height).arg(size);
    return QStringLiteral("not a picture (%1 bytes)").arg(size);
}

} // namespace

// Being noreturn, this may end a function that has to return a value, as in the catch blocks of
// targets_of and load_checked. The message is carried as UTF-8, which run_command_line decodes
// again.
[[noreturn]] void usage_error(const QString &message)
{
    throw UsageError(message.toStdString());
}

// Each command passes the options that its present form allows, which may be fewer than its table
// entry names. The first refused option throws, so one message is given even for several: check
// allows only dir, and "check --jobs 4 --into r" complains of into, which comes earlier in the
// list. An option missing from this list is not refused here.
void refuse_options(const Options &options, std::initializer_list<const char *> allowed)
{
    // In a fixed order, so that the same command line always gets the same message.
    for (const char *option :
         {"targets",    "into",   "dir",          "jobs",      "output",         "at",     "against", "push",
          "no-history", "branch", "on-failure",   "on-change", "on-new-failure", "stale",  "report",  "template",
          "out",        "full",   "skip-missing", "to",        "title",          "nightly"}) {
        const QString name = QLatin1String(option);
        // The names are compared as text; comparing the char pointers would only tell whether two
        // literals share an address.
        if (options.has(name) &&
            std::none_of(allowed.begin(), allowed.end(), [&](const char *a) { return name == QLatin1String(a); }))
            usage_error(instead(options, name));
    }
}

QByteArray read_standard_input(qint64 limit, const QString &what)
{
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        usage_error(Tr::translate("cli", "%1: cannot read standard input").arg(what));
    // Asking for one byte more than the limit tells a full input from one that is too long without
    // reading the rest: with a limit of 10, 10 bytes pass and an 11th is refused. Empty input
    // passes here.
    const QByteArray bytes = in.read(limit + 1);
    if (bytes.size() > limit)
        usage_error(Tr::translate("cli", "%1: more than %2 bytes on standard input").arg(what).arg(limit));
    return bytes;
}

// The targets come from one of three places: the arguments, standard input for "-", or a file
// whose path is passed on unread. With neither addresses nor --targets the source stays empty, and
// judging that is left to read_targets.
fleet::TargetsSource targets_source(const Options &options)
{
    if (!options.targets.isEmpty() && !options.arguments.isEmpty())
        usage_error(Tr::translate("cli", "give addresses or --targets, not both"));
    fleet::TargetsSource source;
    if (options.targets.isEmpty())
        source.addresses = options.arguments;
    else if (options.targets == QStringLiteral("-"))
        source = {{},
                  {},
                  read_standard_input(fleet::kMaxTargetsBytes, QStringLiteral("targets")),
                  QStringLiteral("standard input"),
                  {}};
    else
        source.file = options.targets;
    // Set after the branches, because the one for standard input replaces the whole source and
    // would wipe an encoding stored earlier.
    source.encoding = options.encoding;
    return source;
}

// The terminals named on the command line or in the targets file, checked.
std::vector<Target> targets_of(const Options &options)
{
    // A TargetsError becomes a usage error here, so a bad list ends the command before any
    // terminal is handed to a run.
    try {
        return fleet::read_targets(targets_source(options));
    } catch (const fleet::TargetsError &error) {
        usage_error(QString::fromUtf8(error.what()));
    }
}

// Only these two settings are filled in; the other fields keep the defaults of StoreOptions.
settings_copy::StoreOptions store_options(const Options &options, bool create_first)
{
    settings_copy::StoreOptions store;
    store.lock_wait = options.lock_wait;
    store.create_first = create_first;
    return store;
}

// Warnings go the way of errors, not through Output, which keeps them out of the result records.
void print_warnings(const QStringList &warnings)
{
    for (const QString &warning : warnings)
        print_error(warning);
}

TerminalLines::TerminalLines(Output &out, InterruptWatch &interrupts) : m_out(out), m_interrupts(interrupts)
{
    // A QElapsedTimer has no meaningful elapsed time until it is started, and idle reads this one.
    m_last_status.start();
}

void TerminalLines::show_status()
{
    const std::lock_guard lock(m_running_mutex);
    QString text =
        Tr::translate("cli", "%1/%2 done, %3 running").arg(m_finished).arg(m_targets.size()).arg(m_running.size());
    // The longest-running terminal has the greatest elapsed time. With nothing running the search
    // gives end(), and that part of the line is left out.
    const auto slowest = std::max_element(m_running.begin(), m_running.end(), [](const auto &a, const auto &b) {
        return a.second.elapsed() < b.second.elapsed();
    });
    if (slowest != m_running.end())
        text += Tr::translate("cli", "; slowest %1 (%2 s)")
                    .arg(m_targets[slowest->first].text, QString::number(slowest->second.elapsed() / 1000));
    m_out.status(text);
}

// The callbacks capture this, so the TerminalLines object must outlive the run that uses them.
// begun has to come first, since finished and the status line look up terminals by index in the
// list it stores.
fleet::TerminalObserver TerminalLines::observer()
{
    fleet::TerminalObserver observer;
    observer.begun = [this](const std::vector<Target> &targets) { m_targets = targets; };
    observer.started = [this](std::size_t i, const Target &target) {
        {
            // The inner block frees the mutex before the interrupt watch is told, so the lock
            // covers the table alone.
            const std::lock_guard lock(m_running_mutex);
            m_running[i].start();
        }
        m_interrupts.started(i, target.text);
    };
    observer.finished = [this](std::size_t i, const fleet::TerminalResult &result, const QStringList &warnings) {
        m_interrupts.finished(i);
        {
            // The entry goes before the result is printed, so a finished terminal no longer counts
            // as running, and printing happens without the lock.
            const std::lock_guard lock(m_running_mutex);
            m_running.erase(i);
        }
        print_warnings(warnings);
        // The line names the terminal as it was written; what is stored names it normalised.
        const Target &target = m_targets[i];
        // A failure, or a result without a sentence of its own, is printed from its reason;
        // otherwise the sentence for the reader is passed beside the reason.
        if (result.failure || result.said.isEmpty())
            m_out.result(target.text, result.word, result.reason, result.failure, target.name);
        else
            m_out.result_said(target.text, result.word, result.reason, result.said, {}, target.name);
    };
    observer.progress = [this](std::size_t finished) {
        m_finished = finished;
        show_status();
    };
    observer.idle = [this] {
        // Limits the refresh to about four a second while nothing finishes. progress does not wait
        // for this: it shows the new count at once.
        if (m_last_status.elapsed() >= 250) {
            m_last_status.restart();
            show_status();
        }
    };
    return observer;
}

// The returned function looks at the current state at each call, and nullopt means carry on. An
// interruption is tested first, so it gives the reason when the output has closed as well.
fleet::StopAsked TerminalLines::stop() const
{
    return [this]() -> std::optional<QString> {
        if (m_interrupts.interrupted())
            return QLatin1String(kInterruptedReason);
        if (m_out.broken())
            return QLatin1String(kOutputClosed);
        return std::nullopt;
    };
}

int print_terminal_runs(
    const Options &options, const QString &in_flight_means,
    const std::function<fleet::TerminalRuns(const fleet::TerminalObserver &, const fleet::StopAsked &)> &run)
{
    // The watch and the output are declared before the lines that use them, so they are destroyed
    // after them.
    InterruptWatch interrupts(in_flight_means);
    Output out(options.json);
    out.set_ok_reason_aside(true);
    TerminalLines lines(out, interrupts);
    const fleet::TerminalRuns runs = run(lines.observer(), lines.stop());
    out.summary(runs.ok, runs.failed, runs.skipped);
    // An interruption decides the status even when terminals have failed or been skipped.
    if (interrupts.interrupted())
        return kInterrupted;
    // Skipped terminals count against success just as failed ones do. The summary has been printed
    // by now, so a failure to write it is seen as well.
    return runs.failed == 0 && runs.skipped == 0 && !out.broken() ? kSucceeded : kSomeFailed;
}

int for_each_terminal(const Options &options, const std::vector<Target> &targets, const QString &in_flight_means,
                      const std::function<settings_copy::Report(const Target &)> &operation)
{
    // Capturing by reference works because print_terminal_runs calls the function before it
    // returns.
    return print_terminal_runs(options, in_flight_means,
                               [&](const fleet::TerminalObserver &observer, const fleet::StopAsked &stop) {
                                   return fleet::run_terminals(targets, options.jobs, operation, observer, stop);
                               });
}

// The two names are the keys under which a JSON record holds the old and new value. The heading
// with the sides is left out when there is nothing to list.
void print_differences(Output &out, const std::vector<settings_diff::Difference> &differences, const char *old_name,
                       const char *new_name, const QString &sides, bool full)
{
    if (!differences.empty())
        out.text_only(sides);
    for (const settings_diff::Difference &difference : differences) {
        QString old_text = full ? settings_diff::whole(difference.backup) : settings_diff::shown(difference.backup);
        QString new_text = full ? settings_diff::whole(difference.current) : settings_diff::shown(difference.current);
        QString pixels;
        // The start-up logo is compared as a picture: its format, size and whether its pixels differ.
        if (difference.file == QStringLiteral("StartupLogo.json")) {
            // Each side is replaced by a description only if it holds a picture, so a logo that
            // was added or removed shows a picture on one side and the ordinary text on the other.
            const std::optional<QByteArray> before = settings_diff::picture_in(difference.backup);
            const std::optional<QByteArray> after = settings_diff::picture_in(difference.current);
            if (before)
                old_text = described(*before);
            if (after)
                new_text = described(*after);
            if (before && after) {
                // An empty answer means the pixels could not be compared; the record then has no
                // "pixels" key and the line no remark about them.
                if (const std::optional<bool> same = image::same_pixels(*before, *after))
                    pixels = *same ? QStringLiteral("same") : QStringLiteral("differ");
            }
        }
        json::JsonValue object(json::JsonValue::Object{});
        object.set("file", difference.file.toStdString());
        // The record keeps the pointer as it is; escaping is applied to the text line only. An
        // empty pointer names the whole document, which the line shows as "(whole)".
        object.set("pointer", difference.pointer.toStdString());
        object.set(old_name, old_text.toStdString());
        object.set(new_name, new_text.toStdString());
        if (!pixels.isEmpty())
            object.set("pixels", pixels.toStdString());
        // All five values are filled in by one arg() call, so a %1 within a setting's value is
        // printed and not replaced.
        out.record(object, QStringLiteral("%1 %2: %3 -> %4%5")
                               .arg(difference.file,
                                    difference.pointer.isEmpty() ? Tr::translate("cli", "(whole)")
                                                                 : printable(difference.pointer),
                                    old_text, new_text,
                                    pixels.isEmpty()                   ? QString()
                                    : pixels == QStringLiteral("same") ? Tr::translate("cli", " (same pixels)")
                                                                       : Tr::translate("cli", " (pixels differ)")));
    }
}

// Prints the differences, then one result line and a summary for a single terminal: 1 and 0 when
// it was read, 0 and 1 when it was not. Success needs a completed read, no difference and working
// output, so a script can test for equality by the status alone.
int print_terminal_diff(const Options &options, const Target &target, const settings_diff::Result &result,
                        const QString &backup)
{
    Output out(options.json);
    print_differences(out, result.differences, "backup", "terminal",
                      Tr::translate("cli", "%1 → terminal %2").arg(backup, target.text), options.full);
    const bool read = result.report.result == settings_copy::Report::Result::Done;
    if (read)
        out.result_said(target.text, QStringLiteral("ok"),
                        QStringLiteral("%1 difference(s)").arg(result.differences.size()),
                        Tr::translate("cli", "%1 difference(s)").arg(result.differences.size()));
    else
        out.result(target.text, QStringLiteral("failed"), result.report.reason, result.report.failure);
    out.summary(read ? 1 : 0, read ? 0 : 1);
    return read && result.differences.empty() && !output_failed() ? kSucceeded : kSomeFailed;
}

// Reads the backup with the user's lock wait and prints its warnings before handing it over. A
// SourceError becomes a usage error, so the caller gets a backup that was read or does not get
// control back.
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

} // namespace cli
