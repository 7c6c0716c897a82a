#pragma once

// Brings a clone of a central repository up to date, for people who do not use git: what
// `velmora-cli update` and the fleet window run. The network part runs in a child process of the
// program (`PROGRAM --update-worker ROOT`), so that a remote that goes silent is ended on time.

#include "history/backup_history.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <vector>

namespace fleet {

// A child that tells it is alive by printing lines: ended when it is silent for `silence`, or still
// running after 12 times that.
struct WorkerRun {
    QString stopped; // why it was ended, when it was
    QByteArray out;
    QByteArray err;
    bool succeeded = false; // it ended by itself with status 0
};
WorkerRun run_worker(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
                     std::chrono::milliseconds silence);

struct UpdateOutcome {
    bool updated = false;
    QString error; // why not
    std::vector<history::BranchUpdate> branches;
};

// Holds the fleet's folder (waiting up to `lock_wait` for a night that runs), then fetches and moves
// the branches in a child process.
UpdateOutcome update_clone(const QString &root, const QString &program, std::chrono::milliseconds silence,
                           std::chrono::milliseconds lock_wait);

// The child's side: what `--update-worker ROOT` prints ("." for each sign of life, then "= " and a
// JSON object per branch).
int update_worker(const QString &root);

} // namespace fleet
