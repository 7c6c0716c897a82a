/*
 * Updates a clone's branches in a child process and reads back what the child reports.
 * update_clone holds the folder lock, starts the program again through run_worker, and turns the
 * lines marked "= " into branch records. update_worker is that child: its "." lines restart
 * run_worker's silence clock while the fetch goes on, and one JSON object per branch follows. Both
 * sides take their outcome words from outcome_key, so what is written and what is matched stay the
 * same.
 */
#include "fleet/fleet_update.h"

#include "fileio/folder_lock.h"
#include "json/json_reader.h"
#include "json/json_writer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>

namespace fleet {
namespace {

// The word for an outcome on the pipe between child and parent. A new outcome needs a case here
// and a place in the list that update_clone tries.
const char *outcome_key(history::BranchUpdate::Outcome outcome)
{
    switch (outcome) {
    case history::BranchUpdate::Outcome::UpToDate: return "up to date";
    case history::BranchUpdate::Outcome::Moved: return "moved";
    case history::BranchUpdate::Outcome::Ahead: return "ahead";
    case history::BranchUpdate::Outcome::FoldersChanged: return "folders changed";
    }
    return "";
}

// Flushed at once, because stdout into a pipe is buffered in blocks: without it the signs of life
// would wait in the child and the parent would end it as silent.
void print_line(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fflush(stdout);
}

} // namespace

// Two clocks run side by side, one since the start and one since the last output, and whichever
// ends first stops the child.
WorkerRun run_worker(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
                     std::chrono::milliseconds silence_limit)
{
    WorkerRun run;
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(program, arguments);
    if (!child.waitForStarted()) {
        run.stopped = child.errorString();
        return run;
    }
    const qint64 silence = silence_limit.count();
    const qint64 total = 12 * silence;
    QElapsedTimer since_start;
    QElapsedTimer since_activity;
    since_start.start();
    since_activity.start();
    while (child.state() != QProcess::NotRunning) {
        // With a silence of 10 s the total is 120 s: 115 s after the start and 2 s after the last
        // line, min(8, 5) leaves 5 s to wait.
        const qint64 wait = std::min(silence - since_activity.elapsed(), total - since_start.elapsed());
        if (wait <= 0) {
            run.stopped = since_start.elapsed() >= total
                              ? QCoreApplication::translate("fleet", "it did not finish within %1 s").arg(total / 1000.0)
                              : QCoreApplication::translate("fleet", "no answer for %1 s").arg(silence / 1000.0);
            // Waiting after the kill lets the child really end, so that the reads below get what
            // it still left in the pipes.
            child.kill();
            child.waitForFinished();
            break;
        }
        // The child prints a line whenever the remote shows progress.
        if (child.waitForReadyRead(static_cast<int>(std::min<qint64>(wait, 1 << 30)))) {
            run.out += child.readAllStandardOutput();
            since_activity.restart();
        }
    }
    // Takes what arrived between the last read in the loop and the child's end, often the lines
    // that matter most.
    run.out += child.readAllStandardOutput();
    run.err = child.readAllStandardError();
    run.succeeded = run.stopped.isEmpty() && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    return run;
}

UpdateOutcome update_clone(const QString &root, const QString &program, std::chrono::milliseconds silence,
                           std::chrono::milliseconds lock_wait)
{
    UpdateOutcome outcome;
    try {
        // Never beside a night that writes the folders.
        const fileio::FolderLock lock(root, fileio::FolderLock::Purpose::Write, lock_wait);
        const WorkerRun run = run_worker(program, {QStringLiteral("--update-worker"), QDir(root).absolutePath()},
                                         QProcessEnvironment::systemEnvironment(), silence);
        // Tested before the output is read, so that a line cut short by the kill is never parsed.
        if (!run.stopped.isEmpty()) {
            outcome.error = QCoreApplication::translate("fleet", "the update was stopped: %1; nothing was moved")
                                .arg(run.stopped);
            return outcome;
        }
        for (const QByteArray &line : run.out.split('\n')) {
            if (!line.startsWith("= "))
                continue;
            const json::JsonValue object = json::parse_json(line.mid(2).toStdString());
            history::BranchUpdate branch;
            branch.branch = QString::fromStdString(object.find("branch")->as_string());
            branch.before = QString::fromStdString(object.find("before")->as_string());
            branch.after = QString::fromStdString(object.find("after")->as_string());
            const std::string key = object.find("outcome")->as_string();
            for (const auto kind : {history::BranchUpdate::Outcome::UpToDate, history::BranchUpdate::Outcome::Moved,
                                    history::BranchUpdate::Outcome::Ahead,
                                    history::BranchUpdate::Outcome::FoldersChanged}) {
                if (key == outcome_key(kind))
                    branch.outcome = kind;
            }
            outcome.branches.push_back(std::move(branch));
        }
        // The branches read above stay in the outcome beside the error, and only the first line of
        // the child's stderr is shown, without the prefix that update_worker puts before it.
        if (!run.succeeded) {
            const QString said = QString::fromUtf8(run.err).trimmed().section(u'\n', 0, 0);
            outcome.error = said.isEmpty() ? QCoreApplication::translate("fleet", "the update failed") : said;
            outcome.error.remove(QStringLiteral("velmora-cli: "));
            return outcome;
        }
        outcome.updated = true;
    } catch (const std::exception &error) {
        outcome.error = QString::fromUtf8(error.what());
    }
    return outcome;
}

// Its exit status is what run_worker judges: 0 once every branch is printed, 1 with the reason on
// stderr.
int update_worker(const QString &root)
{
    try {
        const history::BackupHistory history = history::BackupHistory::open(root);
        const std::vector<history::BranchUpdate> branches = history.update_from_origin([] { print_line(".\n"); });
        for (const history::BranchUpdate &branch : branches) {
            json::JsonValue object(json::JsonValue::Object{});
            object.set("branch", branch.branch.toStdString());
            object.set("before", branch.before.toStdString());
            object.set("after", branch.after.toStdString());
            object.set("outcome", outcome_key(branch.outcome));
            print_line("= " + QByteArray::fromStdString(json::to_json_text(object)) + '\n');
        }
        return 0;
    } catch (const std::exception &error) {
        const QByteArray text = "velmora-cli: " + QByteArray(error.what()) + '\n';
        std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stderr);
        return 1;
    }
}

} // namespace fleet
