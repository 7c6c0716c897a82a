#include "fleet/fleet_list.h"

#include "fleet/fleet_backup.h"

#include <QFileInfo>

#include <functional>

namespace fleet {
namespace {

QString list_path(const QString &root)
{
    return root + u'/' + QLatin1String(history::kTargetsFile);
}

QString shown_list()
{
    return QLatin1String(history::kTargetsFile);
}

// A terminal as a version's message names it: "192.168.10.21 (entrance)". The history speaks English, and
// is said in the reader's language when shown.
QString named(const QString &address, const QString &name)
{
    return name.isEmpty() ? address : QStringLiteral("%1 (%2)").arg(address, name);
}

// What the history calls a change it did not make itself.
const QString kHandEdit = QStringLiteral("changed outside velmora-cli");

struct Edit {
    QString text;    // the list as it is to be
    QString message; // its version's
    int added = 0;
    int already = 0;
};

const Target *listed_as(const std::vector<Target> &listed, const QString &address)
{
    for (const Target &target : listed) {
        if (target.endpoint.normalized() == address)
            return &target;
    }
    return nullptr;
}

// Holds ROOT as a night does (and first tidies and keeps what it held, as a night does), makes the edit
// on the list as it is now, and commits the list as a version of its own.
ListChange change_list(const QString &root, const std::function<Edit(const QString &text)> &edit,
                       std::chrono::milliseconds lock_wait)
{
    Settings settings;
    settings.root = root;
    settings.lock_wait = lock_wait;
    FleetBackup backup(settings);
    backup.begin();
    const history::BackupHistory &history = *backup.history();
    ListChange change;
    Edit made;
    try {
        const QString path = list_path(root);
        const QString text = QFileInfo::exists(path) ? read_targets_text(path) : QString();
        made = edit(text);
        change.changed = made.text != text;
        if (change.changed)
            write_targets_text(path, made.text);
    } catch (...) {
        try {
            // Nothing was written: the run's note goes, and the tree holds what it held.
            history.commit_run([](const QStringList &) { return kHandEdit; });
        } catch (const std::exception &) {
            // The next night tidies it; the refusal is what the caller must hear.
        }
        throw;
    }
    change.added = made.added;
    change.already = made.already;
    try {
        // Unchanged, the tree is its last version again; what may still differ came from elsewhere.
        const QString message = change.changed ? made.message : kHandEdit;
        change.version = history.commit_run([&message](const QStringList &) { return message; });
    } catch (const std::exception &error) {
        change.history_error = QString::fromUtf8(error.what());
    }
    return change;
}

} // namespace

ListChange add_to_list(const QString &root, const QString &address, const QString &name,
                       std::chrono::milliseconds lock_wait)
{
    return change_list(
        root,
        [&](const QString &text) {
            return Edit{list_with_added(text, {terminal_line(address, name)}, shown_list()),
                        QStringLiteral("list: added %1").arg(named(address, name))};
        },
        lock_wait);
}

ListChange replace_in_list(const QString &root, const ListedTerminal &was, const QString &address, const QString &name,
                           std::chrono::milliseconds lock_wait)
{
    return change_list(
        root,
        [&](const QString &text) {
            // The mark stays: the dialog edits the address and the name only.
            const QString line = terminal_line(address, name, was.out_of_service);
            const QString edited = list_with_replaced(text, was, line, shown_list());
            const std::vector<Target> listed = listed_in(text, shown_list());
            const Target *before = listed_as(listed, was.address);
            if (before->text == address && before->name == name)
                return Edit{text, {}}; // said as it was: the line's own spacing stays too
            return Edit{edited, QStringLiteral("list: changed %1\n\nbefore: %2\nafter: %3")
                                    .arg(named(address, name),
                                         terminal_line(before->text, before->name, before->out_of_service), line)};
        },
        lock_wait);
}

ListChange remove_from_list(const QString &root, const std::vector<ListedTerminal> &gone,
                            std::chrono::milliseconds lock_wait)
{
    return change_list(
        root,
        [&](const QString &text) {
            const QString edited = list_without(text, gone, shown_list());
            const std::vector<Target> listed = listed_in(text, shown_list());
            QStringList removed;
            for (const ListedTerminal &terminal : gone) {
                const Target *target = listed_as(listed, terminal.address);
                removed << named(target->text, target->name);
            }
            removed.removeDuplicates();
            if (removed.size() == 1)
                return Edit{edited, QStringLiteral("list: removed %1").arg(removed.first())};
            return Edit{
                edited,
                QStringLiteral("list: removed %1 terminals\n\n%2").arg(removed.size()).arg(removed.join(u'\n'))};
        },
        lock_wait);
}

ListChange import_into_list(const QString &root, const ImportedList &imported, std::chrono::milliseconds lock_wait)
{
    return change_list(
        root,
        [&](const QString &text) {
            const ImportMerge merge = merge_import(text, imported, shown_list());
            Edit edit{text, {}, static_cast<int>(merge.lines.size()), merge.already};
            if (merge.lines.isEmpty())
                return edit;
            edit.text = list_with_added(text, merge.lines, shown_list());
            edit.message = (merge.lines.size() == 1
                                ? QStringLiteral("list: added 1 terminal (imported)")
                                : QStringLiteral("list: added %1 terminals (imported)").arg(merge.lines.size())) +
                           QStringLiteral("\n\n") + merge.lines.join(u'\n');
            return edit;
        },
        lock_wait);
}

} // namespace fleet
