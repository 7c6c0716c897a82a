#pragma once

// The fleet's list as the fleet window edits it: 端末を追加, 編集, 削除 and 一覧を読み込む. Each change is
// written on a thread of its own under ROOT's lock, finds its terminal by address in the list as it is
// then, and becomes a version of its own in the fleet's history; the window then reads the list again.

#include "fleet/fleet_list.h"

#include <QObject>
#include <QThreadPool>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace fleet_window {

struct FleetRow;

class ListEditor final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ListEditor)

public:
    // Its dialogs and boxes open over `window`; a change waits up to `lock_wait` for a run that holds ROOT.
    ListEditor(QWidget *window, std::chrono::milliseconds lock_wait);
    ~ListEditor() override;

    void set_root(const QString &root) { m_root = root; }
    // A change is being written: another waits until it is done.
    bool busy() const { return m_busy; }

    void add();
    void edit(const FleetRow &row);
    // The chosen rows at once: one question that names how many, one version.
    void remove(const std::vector<const FleetRow *> &rows);
    // Asks for the file, then import_from().
    void import_list();
    void import_from(const QString &path);

signals:
    // The list was written, or found changed by another program: the window reads it again. `summary`
    // says what was done, for the status bar; empty when nothing was.
    void list_changed(const QString &summary);

private:
    // How a change on its thread ended.
    struct Outcome {
        std::optional<fleet::ListChange> change; // written (or found as wanted already)
        QString refused;                         // why nothing was written
        bool busy = false;                       // a run held ROOT past the wait
        bool moved = false;                      // another program changed the list since it was read
    };
    void start(std::function<fleet::ListChange()> change, std::function<void(const Outcome &)> done);
    void open_dialog(const std::optional<fleet::ListedTerminal> &editing);
    // Says what became of a change: `summary` in the status bar once made, a box when it was refused or
    // left no version; the list is read again when another program changed it.
    void said(const Outcome &outcome, const QString &summary);

    QWidget *m_window;
    std::chrono::milliseconds m_lock_wait;
    QString m_root;
    bool m_busy = false;
    QThreadPool m_pool; // one change at a time, off the GUI thread; waited for when the editor goes
};

} // namespace fleet_window
