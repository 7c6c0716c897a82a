/*
 * Carries out a fleet's backup run around one lock on its folder. The constructor checks the path;
 * begin takes the lock, opens the history and settles what earlier runs left; back_up then stores
 * one terminal at a time, and finish commits the version before it writes the terminals' status.
 * m_history stays empty when the settings want no history, and back_up and finish then stop early.
 * Remarks gather in m_notes until take_notes empties it. push stands apart: it needs only the
 * settings and leaves the work to a child process.
 */
#include "fleet/fleet_backup.h"

#include "diagnostics/diagnostics.h"
#include "fileio/file_io.h"
#include "fileio/folder_lock.h"
#include "history/fleet_status.h"
#include "i18n/phrase.h"

#include "ip/resource_list.h"
#include "ip/terminal_address.h"
#include "ip/terminal_client.h"
#include "json/json_reader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <map>
#include <set>

namespace fleet {
namespace {

// What a version and the status keep of a failure's reason: enough to act on, never a terminal's essay.
constexpr qsizetype kMaxStoredReason = 1000;

[[noreturn]] void refuse(const QString &message)
{
    throw FleetError(message.toStdString());
}

// Runs from the constructor, before a lock or folder is made. The parent must be there already, so
// a mistyped path is refused instead of growing a new tree of folders.
void check_root(const QString &into)
{
    const QFileInfo root(QDir::current().absoluteFilePath(into));
    const QString parent = QDir::cleanPath(root.absolutePath());
    if (!QFileInfo(parent).isDir())
        refuse(QStringLiteral("\"%1\" does not exist: --into makes the fleet's folder itself, never a folder above it")
                   .arg(QDir::toNativeSeparators(parent)));
    // A missing folder has an empty canonical path. Without this return the prefix below would
    // become "/", and every Unix working directory would count as lying inside it.
    if (!root.exists())
        return;
    // Both sides are canonical, so a symbolic link to the working directory is recognised too.
    const QString path = root.canonicalFilePath();
    const QString working = QDir::current().canonicalPath();
    // The closing slash keeps names apart that merely begin alike: "/data/fleet" is not above
    // "/data/fleet2". A file system's root already ends in a slash and gets no second one.
    const QString prefix = path.endsWith(u'/') ? path : path + u'/';
    if (working.compare(path, fileio::path_case()) == 0 || working.startsWith(prefix, fileio::path_case()))
        refuse(QStringLiteral("--into \"%1\" is the working directory or a folder above it: the fleet's backups need a "
                              "folder of their own")
                   .arg(QDir::toNativeSeparators(into)));
    // Only the home folder itself is refused here; a folder inside it passes.
    if (path.compare(QDir(QDir::homePath()).canonicalPath(), fileio::path_case()) == 0)
        refuse(QStringLiteral("--into \"%1\" is the home folder: the fleet's backups need a folder of their own")
                   .arg(QDir::toNativeSeparators(into)));
}

void check_fleet_folder(const QString &into)
{
    const history::FleetFolder folder = history::examine_fleet_folder(into);
    if (folder.kind == history::FleetFolder::Kind::Refused)
        throw NotAFleet(folder.why);
}

// Every terminal the status knows, in its order: the run's attempt where it made one (keeping the record's
// name when the run gave none), the others left as they were; then the run's terminals new to the status.
std::vector<history::Attempt> with_every_record(const history::FleetStatus &before,
                                                const std::vector<history::Attempt> &run)
{
    // Points into run, which must stay unchanged while the map is used. When the status knows A, B
    // and C and the run holds B and D, the result is A, B, C, D, with B and D taken from the run.
    std::map<QString, const history::Attempt *> made;
    for (const history::Attempt &attempt : run)
        made.emplace(attempt.address, &attempt);
    std::vector<history::Attempt> every;
    std::set<QString> recorded;
    for (const history::TerminalStatus &terminal : before.terminals) {
        recorded.insert(terminal.address);
        if (const auto found = made.find(terminal.address); found != made.end()) {
            every.push_back(*found->second);
            if (every.back().name.isEmpty())
                every.back().name = terminal.name;
            continue;
        }
        history::Attempt kept;
        kept.address = terminal.address;
        kept.name = terminal.name;
        // The record says only whether the terminal was out of service; anything else becomes
        // Skipped, so that a terminal the run did not touch counts neither as a success nor as a
        // failure.
        kept.outcome =
            terminal.out_of_service ? history::Attempt::Outcome::OutOfService : history::Attempt::Outcome::Skipped;
        every.push_back(std::move(kept));
    }
    for (const history::Attempt &attempt : run) {
        if (!recorded.count(attempt.address))
            every.push_back(attempt);
    }
    return every;
}

} // namespace


// Builds one summary line, such as "backup: 3 ok, 1 failed; changed A, B; failed C", and below it
// one line for each result in the order given.
QString commit_message(const std::vector<TerminalResult> &results, const QStringList &changed_folders,
                       const std::map<QString, QString> &restored)
{
    QStringList changed; // by address
    // A folder name that yields no address is listed as it is, so that no change is missing from
    // the summary.
    for (const QString &folder : changed_folders)
        changed << history::address_of_folder(folder).value_or(folder);
    QStringList restored_here; // "address from c6a483b (2026-12-07)"
    // Gives words only for a terminal whose folder changed in this version; a restore that led to
    // no change here is not mentioned.
    const auto restored_words = [&](const QString &address) {
        const auto found = restored.find(address);
        if (found == restored.end() || !changed.contains(address))
            return QString();
        return found->second;
    };
    std::size_t ok = 0;
    std::size_t failed = 0;
    std::size_t skipped = 0;
    QString lines;
    QStringList failed_addresses;
    for (const TerminalResult &result : results) {
        if (result.word == QStringLiteral("ok")) {
            ++ok;
        } else if (result.word == QStringLiteral("failed")) {
            ++failed;
            failed_addresses << result.address;
        } else {
            ++skipped;
        }
        lines += u'\n' + result.address + u' ' + result.word;
        QStringList said;
        if (const QString words = restored_words(result.address); !words.isEmpty()) {
            said << words;
            // Cuts off the leading "restored" but keeps the space after it: "restored from c6a483b
            // (2026-12-07)" becomes "A from c6a483b (2026-12-07)". The words must therefore begin
            // with "restored".
            restored_here << result.address + words.mid(QStringLiteral("restored").size());
        }
        if (!result.reason.isEmpty())
            said << diagnostics::printable(result.reason, kMaxStoredReason);
        if (!said.isEmpty())
            lines += QStringLiteral(": ") + said.join(QStringLiteral("; "));
    }
    QString summary = QStringLiteral("backup: %1 ok, %2 failed").arg(ok).arg(failed);
    if (skipped > 0)
        summary += QStringLiteral(", %1 skipped").arg(skipped);
    // Named on the first line, so that the history's one-line list answers "what changed, what failed".
    const auto named = [](QStringList names) {
        constexpr int kNamed = 5;
        // Seven names give 2, so five are listed, then " and 2 more"; with five or fewer this is
        // zero or negative and nothing is added.
        const int more = static_cast<int>(names.size()) - kNamed;
        names = names.mid(0, kNamed);
        return names.join(QStringLiteral(", ")) + (more > 0 ? QStringLiteral(" and %1 more").arg(more) : QString());
    };
    if (!changed.isEmpty())
        summary += QStringLiteral("; changed %1").arg(named(changed));
    if (!restored_here.isEmpty())
        summary += QStringLiteral("; restored %1").arg(named(restored_here));
    if (!failed_addresses.isEmpty())
        summary += QStringLiteral("; failed %1").arg(named(failed_addresses));
    // Each entry in lines begins with a line break, so this further one makes the blank line
    // between summary and details.
    return summary + u'\n' + lines;
}

QString status_message(const std::vector<TerminalResult> &results)
{
    // Called without changed folders, so the first line has counts and failed addresses but no
    // "changed" or "restored" part. Only that line is used; the details are built anew below,
    // without the terminals that went well.
    const QString message = commit_message(results);
    QStringList lines{message.section(u'\n', 0, 0)};
    for (const TerminalResult &result : results) {
        if (result.word == QStringLiteral("ok"))
            continue;
        QString line = result.address + u' ' + result.word;
        if (!result.reason.isEmpty())
            line += QStringLiteral(": ") + diagnostics::printable(result.reason, kMaxStoredReason);
        lines << line;
    }
    return lines.join(u'\n');
}

FleetBackup::FleetBackup(Settings settings) : m_settings(std::move(settings))
{
    // Throws before begin can make a lock file or a folder at a path that is refused.
    check_root(m_settings.root);
}

FleetBackup::~FleetBackup() = default;

void FleetBackup::begin()
{
    try {
        // FolderBusy is a FileError, so it has to be caught first and passed on. Otherwise a
        // folder that is merely in use would be examined as if it could not be locked. The outer
        // handlers keep the same order, to tell FleetBusy from a refusal.
        try {
            m_lock = std::make_unique<fileio::FolderLock>(m_settings.root, fileio::FolderLock::Purpose::Write,
                                                          m_settings.lock_wait);
        } catch (const fileio::FolderBusy &) {
            throw;
        } catch (const fileio::FileError &) {
            check_fleet_folder(m_settings.root); // a folder that is no fleet says so, not that it cannot be locked
            throw;
        }
    } catch (const fileio::FolderBusy &busy) {
        throw FleetBusy(busy.what());
    } catch (const fileio::FileError &error) {
        refuse(QString::fromUtf8(error.what()));
    }
    // Judged under the lock (which lies beside ROOT, not in it): a run that is making ROOT's history this
    // moment has finished by then, and nothing has been written in ROOT yet.
    check_fleet_folder(m_settings.root);
    try {
        // The lock stays held without a history as well; m_history remains empty, which the other
        // methods test for.
        if (!m_settings.history)
            return;
        m_history.emplace(history::BackupHistory::open_or_create(m_settings.root, m_settings.branch));
        m_history->set_folder_wait(m_settings.lock_wait);
        // Done under the folder lock, so no other run that takes the same lock is at work in this
        // history meanwhile.
        for (const QString &removed : m_history->remove_stale_locks())
            m_notes << QCoreApplication::translate("fleet", "removed \"%1\", left by a run that was killed").arg(removed);
        // Has to come before commit_leftovers, which would otherwise commit half-finished folders
        // as a version.
        recover_folders();
        if (const std::optional<QString> moved = m_history->ensure_on_branch())
            m_notes << QStringLiteral("in \"%1\": %2").arg(QDir::toNativeSeparators(m_settings.root), *moved);
        // Whatever was changed in the folder since the last version gets a version of its own
        // before the run starts, so that it is not mixed with what the terminals send. finish uses
        // m_hand_edit to tell which folders it changed.
        m_hand_edit = m_history->commit_leftovers();
        if (m_hand_edit)
            m_notes << QCoreApplication::translate("fleet", "kept what %1 held as version %2: %3")
                           .arg(QDir::toNativeSeparators(m_settings.root), m_hand_edit->short_id,
                                history::said_summary(m_hand_edit->summary));
        m_notes << m_history->take_notes();
        m_history->begin_run();
    } catch (const ip::StoreBusy &busy) {
        // Kept apart from StoreError, so that a terminal's folder in use is reported as busy,
        // which may pass, and not as a refusal.
        throw FleetBusy(busy.what());
    } catch (const ip::StoreError &error) {
        refuse(QString::fromUtf8(error.what()));
    } catch (const history::HistoryError &error) {
        refuse(QString::fromUtf8(error.what()));
    }
}

// Finishes or undoes what backups killed half way left beside the terminals' folders, so that the tree
// holds one whole set per terminal before it is committed.
void FleetBackup::recover_folders()
{
    // A set, because one terminal's folder may have several leftovers beside it, and a single
    // recover call is made for each owner.
    std::set<QString> folders;
    const QDir root(m_settings.root);
    // Without QDir::Hidden, names that begin with a dot would be left out on Unix.
    for (const QString &name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString owner = ip::BackupStore::transaction_owner(name);
        if (!owner.isEmpty())
            folders.insert(owner);
    }
    for (const QString &folder : folders) {
        const ip::BackupStore store(root.filePath(folder));
        // Held for one round of the loop, as recover asks for it. If it cannot be had within the
        // wait, the exception ends begin, and the folders already recovered stay so.
        const ip::StoreLock lock(store, ip::StoreLock::Purpose::Write, m_settings.lock_wait);
        m_notes << store.recover(lock);
    }
}

QStringList FleetBackup::take_notes()
{
    // Hands the notes over and leaves the list empty, so a second call after finish returns only
    // what was added since.
    return std::exchange(m_notes, {});
}

ip::settings_copy::Report FleetBackup::back_up(const ip::Endpoint &endpoint, const ip::TerminalClient &client) const
{
    ip::settings_copy::StoreOptions options;
    options.lock_wait = m_settings.lock_wait;
    // A fleet's folder is made only once there is a whole set to put there.
    options.create_first = false;
    // The address as the history, the status and the report name it, however the targets file wrote it.
    ip::settings_copy::Report report = ip::settings_copy::back_up(
        endpoint.normalized(), ip::BackupStore(m_settings.root + u'/' + history::folder_of_address(endpoint)), client,
        options);
    // The rest only adds version names to files that were kept, so it needs a successful report,
    // kept files and a history.
    if (!report.succeeded() || report.kept.empty() || !m_history)
        return report;
    // A file the terminal did not send is the one an earlier version holds: say which, since a restore
    // would send it. One walk of the terminal's versions finds them all.
    std::map<QString, QString> from; // file -> version
    // The files whose version is still to be found; each leaves the set when it is found.
    std::set<QString> wanted;
    for (const ip::settings_copy::Report::Kept &resource : report.kept) {
        if (resource.had_earlier)
            wanted.insert(resource.name + QStringLiteral(".json"));
    }
    if (!wanted.empty()) {
        // Taken only now, after the terminal has been asked, so that a slow terminal does not keep
        // other calls waiting for the history.
        const std::lock_guard lock(m_history_mutex);
        try {
            for (const history::Version &version : m_history->versions(history::folder_of_address(endpoint))) {
                for (const history::FileChange &change : version.changes) {
                    // erase returns 1 only the first time, so the first version in the walk that
                    // changed the file gives its name, and later ones with the same file are
                    // passed over.
                    if (wanted.erase(change.file) > 0)
                        from[change.file] = version.short_id;
                }
                if (wanted.empty())
                    break;
            }
        } catch (const history::HistoryError &) {
            // Said without the version, then.
        }
    }
    for (ip::settings_copy::Report::Kept &resource : report.kept) {
        if (const auto found = from.find(resource.name + QStringLiteral(".json")); found != from.end())
            resource.from = found->second;
    }
    // Both texts are made from report.kept, so they have to wait until the versions are filled in
    // above.
    report.reason = ip::settings_copy::kept_text(report.kept);
    report.said = ip::settings_copy::kept_said(report.kept);
    return report;
}

// The commit and the status fail separately: outcome.error tells of the first,
// outcome.status_error of the second, and a failed commit does not keep the status from being
// written. The old status is read before the commit because the commit message names the restores
// it records.
VersionOutcome FleetBackup::finish(const std::vector<Member> &members, const std::vector<TerminalResult> &results,
                                   const std::vector<Member> &resting, const std::vector<Member> &left_alone,
                                   bool keep_unnamed)
{
    VersionOutcome outcome;
    outcome.hand_edit = m_hand_edit;
    if (!m_history)
        return outcome;
    // The status as the last night (and any restore since) left it: the version names what was restored.
    history::FleetStatus before;
    try {
        if (const std::optional<QByteArray> text =
                m_history->read_side_file(history::status_branch(m_history->branch()), QLatin1String(history::kStatusFile),
                                          history::kMaxStatusBytes)) {
            // A status that can be read but not parsed is replaced by a new one, with a note. One
            // that cannot be read at all sets status_error instead and is left unwritten below.
            try {
                before = history::parse_status(*text);
            } catch (const std::exception &error) {
                m_notes << QCoreApplication::translate("fleet", "the terminals' status began anew: the last one was damaged (%1)")
                               .arg(QString::fromUtf8(error.what()));
            }
        }
    } catch (const history::HistoryError &error) {
        outcome.status_error = QString::fromUtf8(error.what());
    }
    std::map<QString, QString> restored;
    for (const history::TerminalStatus &terminal : before.terminals) {
        if (const QString words = history::restored_words(terminal); !words.isEmpty())
            restored[terminal.address] = words;
    }
    try {
        // The message is made by a callback because it names the changed folders, which commit_run
        // passes in. made may stay empty without an error, so it is tested before use below.
        outcome.made = m_history->commit_run(
            [&](const QStringList &changed) { return commit_message(results, changed, restored); });
    } catch (const history::HistoryError &error) {
        outcome.error = QString::fromUtf8(error.what());
    }
    m_notes << m_history->take_notes();

    // Which folders each of the run's versions changed: the hand edit kept first, then the run's own.
    std::map<QString, QString> changed_in;
    try {
        for (const std::optional<history::Version> &version : {m_hand_edit, outcome.made}) {
            if (!version)
                continue;
            // A folder changed in both versions ends with the run's own id, because that one is
            // written second.
            for (const QString &folder : m_history->folders_changed(version->id))
                changed_in[folder] = version->id;
        }
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Goes straight to the handler below, which puts the same text back. Going on would build
        // the new status from an empty one and write it over records that could not be read.
        if (!outcome.status_error.isEmpty())
            throw history::HistoryError(outcome.status_error.toStdString());
        std::vector<history::Attempt> attempts;
        // Members and results belong together by index; the shorter list sets the end.
        for (std::size_t i = 0; i < members.size() && i < results.size(); ++i) {
            history::Attempt attempt;
            attempt.address = members[i].address;
            attempt.name = members[i].name;
            // Any word other than "ok" and "failed" counts as Skipped.
            attempt.outcome = results[i].word == QStringLiteral("ok")       ? history::Attempt::Outcome::Ok
                              : results[i].word == QStringLiteral("failed") ? history::Attempt::Outcome::Failed
                                                                            : history::Attempt::Outcome::Skipped;
            attempt.reason = diagnostics::printable(results[i].reason, kMaxStoredReason);
            attempt.failure = results[i].failure;
            attempt.failure.detail = diagnostics::printable(attempt.failure.detail, kMaxStoredReason);
            if (const auto found = changed_in.find(members[i].folder); found != changed_in.end()) {
                attempt.changed_in = found->second;
                outcome.changed << members[i].address;
            }
            attempts.push_back(std::move(attempt));
        }
        // Terminals not backed up tonight: their records are kept as they were.
        const auto not_asked = [&](const std::vector<Member> &members_kept, history::Attempt::Outcome outcome) {
            for (const Member &member : members_kept) {
                history::Attempt attempt;
                attempt.address = member.address;
                attempt.name = member.name;
                attempt.outcome = outcome;
                attempts.push_back(std::move(attempt));
            }
        };
        not_asked(resting, history::Attempt::Outcome::OutOfService);
        // Marks where the left-alone terminals begin. With 5 results, 2 resting and 3 left alone,
        // asked is 7 and attempts grows to 10; the resize below brings it back to 7, so only those
        // 7 are compared with their earlier failures.
        const std::size_t asked = attempts.size();
        not_asked(left_alone, history::Attempt::Outcome::Skipped);
        // Always a vector of its own, so cutting attempts back later does not shorten it.
        const std::vector<history::Attempt> every = keep_unnamed ? with_every_record(before, attempts) : attempts;
        history::FleetStatus after = history::updated_status(before, every, now);
        // A run that covered only some of the terminals keeps the earlier time. If the status
        // knows 10 and the run names 3, every has 10 entries against 3, and before.updated is
        // kept, provided it was valid.
        if ((!left_alone.empty() || every.size() > attempts.size()) && before.updated.isValid())
            after.updated = before.updated;
        attempts.resize(asked);
        std::map<QString, int> failures_before;
        for (const history::TerminalStatus &terminal : before.terminals)
            failures_before[terminal.address] = terminal.consecutive_failures;
        for (const history::Attempt &attempt : attempts) {
            // A terminal the old status does not know counts as having had no failures. One that
            // fails for the third time running is therefore not listed as newly failed, but its
            // next success is listed as a recovery.
            const int earlier = failures_before.count(attempt.address) ? failures_before[attempt.address] : 0;
            if (attempt.outcome == history::Attempt::Outcome::Failed && earlier == 0)
                outcome.newly_failed << attempt.address;
            else if (attempt.outcome == history::Attempt::Outcome::Ok && earlier > 0)
                outcome.recovered << attempt.address;
        }
        // Set before the write, so that the caller has the new status even when it cannot be
        // stored.
        outcome.status = after;
        m_history->write_side_file(history::status_branch(m_history->branch()), QLatin1String(history::kStatusFile), history::status_json(after),
                                   status_message(results));
    } catch (const history::HistoryError &error) {
        outcome.status_error = QString::fromUtf8(error.what());
    }
    return outcome;
}

// Runs program as a --push-worker child and judges it by its output, its exit code and its
// silence. Failures come back in the outcome, in English and in the user's language.
PushOutcome FleetBackup::push(const QString &remote, const QString &program) const
{
    using i18n::Phrase;
    const QString shown = history::shown_remote(remote);
    const auto failed = [](const Phrase &why) { return PushOutcome{false, why.english(), why.said()}; };
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Passed in the environment because the remote may contain a login, and on many systems other
    // users can read a process's command line.
    environment.insert(QStringLiteral("VELMORA_PUSH_REMOTE"), remote);
    child.setProcessEnvironment(environment);
    child.start(program, {QStringLiteral("--push-worker"), QDir(m_settings.root).absolutePath()});
    if (!child.waitForStarted())
        return failed(Phrase("history", QT_TRANSLATE_NOOP("history", "cannot push to %1: %2"),
                             {shown, child.errorString()}));
    const qint64 silence = m_settings.timeout.count();
    // Two limits apply: with a timeout of 10 s, the child may be silent for 10 s and may take 120
    // s in all.
    const qint64 total = 12 * silence;
    QElapsedTimer since_start;
    QElapsedTimer since_activity;
    since_start.start();
    since_activity.start();
    QByteArray out;
    std::optional<Phrase> stopped;
    while (child.state() != QProcess::NotRunning) {
        // The nearer limit decides: 4 s after the last output and 115 s after the start, min(6, 5)
        // leaves 5 s to wait.
        const qint64 wait = std::min(silence - since_activity.elapsed(), total - since_start.elapsed());
        if (wait <= 0) {
            stopped = since_start.elapsed() >= total
                          ? Phrase("history", QT_TRANSLATE_NOOP("history", "it did not finish within %1 s"),
                                   {QString::number(total / 1000.0)})
                          : Phrase("history", QT_TRANSLATE_NOOP("history", "no answer for %1 s"),
                                   {QString::number(silence / 1000.0)});
            // Waiting after the kill lets the process end before child is destroyed, and what it
            // had written can still be read.
            child.kill();
            child.waitForFinished();
            break;
        }
        // The child prints a line whenever the remote shows progress.
        if (child.waitForReadyRead(static_cast<int>(std::min<qint64>(wait, 1 << 30)))) {
            // Only standard output restarts the silence clock; messages on standard error do not
            // count as progress.
            out += child.readAllStandardOutput();
            since_activity.restart();
        }
    }
    // Collects what arrived between the last read and the child's end, which is often the result
    // line.
    out += child.readAllStandardOutput();
    if (stopped)
        return failed(Phrase("history",
                             QT_TRANSLATE_NOOP("history", "the push to %1 was stopped: %2; the version stays here and "
                                                          "goes with the next push"),
                             {shown, *stopped}));
    // "= " or "! " in English, then "~ " the same in the user's language.
    QString english;
    QString said;
    bool done = false;
    // The last "= " or "! " line decides. "! refused" followed by "~ abgelehnt" leaves done false,
    // english "refused" and said "abgelehnt"; without a "~ " line both are the English text. A "~
    // " line before any result is ignored.
    for (const QString &line : QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(QStringLiteral("= ")) || line.startsWith(QStringLiteral("! "))) {
            done = line.front() == u'=';
            english = line.mid(2);
            said = english;
        } else if (line.startsWith(QStringLiteral("~ ")) && !english.isEmpty()) {
            said = line.mid(2);
        }
    }
    // Whatever the child wrote, no login of the remote's goes further.
    english = history::without_secrets(english, remote);
    said = history::without_secrets(said, remote);
    // Success needs a normal exit, code 0 and a final "= " line together. A "= " line followed by
    // exit code 1 falls through to the text on standard error.
    const bool exited = child.exitStatus() == QProcess::NormalExit;
    if (exited && child.exitCode() == 0 && done)
        return {true, english, said};
    // The child's own reason is preferred, since it may come in both languages; standard error is
    // used only when there is none.
    if (!english.isEmpty() && !done)
        return {false, english, said};
    const QString error = history::without_secrets(QString::fromUtf8(child.readAllStandardError()).trimmed(), remote);
    // Only the first line is shown, without the program's own prefix.
    if (!error.isEmpty())
        return failed(Phrase(error.section(u'\n', 0, 0).remove(QStringLiteral("velmora-cli: "))));
    return failed(Phrase("history", QT_TRANSLATE_NOOP("history", "the push to %1 failed"), {shown}));
}

} // namespace fleet
