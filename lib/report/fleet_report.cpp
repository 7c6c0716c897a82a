/*
 * Writes a fleet's report into a new folder beside its final place and swaps it in when it is
 * whole. check_out compares resolved paths and looks at what the folder holds; write_report runs
 * it before making anything and again under the folder lock. Still under that lock, write_report
 * clears away what an earlier run left, writes the marker, lets write_pages fill the folder, then
 * renames the last report aside and the new one into place. The marker ties the runs together:
 * is_report asks for it first, and remove_report deletes it last.
 */
#include "report/fleet_report.h"

#include "fileio/file_io.h"
#include "fileio/folder_lock.h"
#include "fileio/folder_swap.h"
#include "report/pages.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace report {
namespace {

// Puts what was written on disk before it takes the last report's place.
void sync_folder(const QString &folder)
{
#ifndef _WIN32
    // O_DIRECTORY makes open() fail on anything but a folder. syncfs() flushes the whole file
    // system the folder is on, so the files in its subfolders are covered without opening each
    // one. If the folder cannot be opened, the sync is skipped and the run goes on.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(folder);
#endif
}

// is_report tests that this name is a plain file and does not read its text. With another name
// here, the reports already written would no longer be recognised, and check_out would refuse to
// replace them.
const QString kMarker = QStringLiteral(".velmora-report");
const QByteArray kMarkerText = "A report written by velmora-cli: this folder is replaced whole by the next one.\n";

// Throws instead of returning, so each test in check_out can be a plain if. ReportRefused is also
// a ReportError: a caller that tells the two apart has to catch ReportRefused first.
[[noreturn]] void refuse(const QString &message)
{
    throw ReportRefused(message.toStdString());
}

// For messages only. On Windows the separators become backslashes, while same_or_inside works with
// forward slashes.
QString shown_path(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// The path as the file system will meet it: the longest part that exists resolved through its links, the
// rest as written.
QString real_path(const QString &path)
{
    QString existing = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    QStringList rest;
    // With only /srv/a existing, /srv/a/b/c leaves `existing` at /srv/a and `rest` as b, c;
    // prepending keeps the parts in path order.
    while (!QFileInfo::exists(existing)) {
        // A root is its own parent, which ends the loop when not even the root exists, such as a
        // drive that is not there.
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            break;
        rest.prepend(QFileInfo(existing).fileName());
        existing = parent;
    }
    // canonicalFilePath() is empty for a path that does not exist; the cleaned path then stands in
    // for it.
    QString resolved = QFileInfo(existing).canonicalFilePath();
    if (resolved.isEmpty())
        resolved = existing;
    // The slash is added only where it is missing: "/" and "a" give "/a". A doubled slash would
    // spoil the prefix test in same_or_inside.
    for (const QString &part : rest)
        resolved += (resolved.endsWith(u'/') ? QString() : QStringLiteral("/")) + part;
    return resolved;
}

// Compares text alone, so both paths have to come from real_path: two spellings of one folder
// would otherwise count as two folders.
bool same_or_inside(const QString &path, const QString &folder)
{
    if (path.compare(folder, fileio::path_case()) == 0)
        return true;
    // The closing slash keeps neighbours apart: /srv/fleet-old begins with /srv/fleet but not with
    // /srv/fleet/.
    const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
    return path.startsWith(prefix, fileio::path_case());
}

// What a report holds: its marker, its style sheet, its index, and its terminals' pages and pictures.
bool is_report(const QString &folder)
{
    // An allowlist, because a yes lets remove_report delete the folder with t and img whole. One
    // entry outside the list makes the answer no, hidden ones included. The index or the style
    // sheet may be missing, so a folder with just the marker, as a run that ended early leaves it,
    // still counts.
    QDir dir(folder);
    const QFileInfo marker(dir.filePath(kMarker));
    if (!marker.isFile() || marker.isSymLink())
        return false;
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        if (entry.isSymLink())
            return false;
        if (name == kMarker || name == QStringLiteral("index.html") || name == QStringLiteral("style.css")) {
            if (!entry.isFile())
                return false;
            continue;
        }
        if (name != QStringLiteral("t") && name != QStringLiteral("img"))
            return false;
        if (!entry.isDir())
            return false;
        // One level deep: a subfolder or a link inside t or img makes the answer no.
        const QFileInfoList inside = QDir(entry.filePath()).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo &file : inside) {
            if (file.isSymLink() || !file.isFile())
                return false;
        }
    }
    return true;
}

// Removes a report, its marker last: a removal cut short leaves a folder that is still known as a report,
// for the next run to finish.
bool remove_report(const QString &folder)
{
    QDir dir(folder);
    // removeRecursively() returns true for a folder that does not exist, so a report without
    // pictures passes.
    bool removed = QDir(dir.filePath(QStringLiteral("t"))).removeRecursively() &&
                   QDir(dir.filePath(QStringLiteral("img"))).removeRecursively();
    // remove() stands before the && so that each file is tried even when an earlier removal
    // failed.
    for (const QString &file : {QStringLiteral("index.html"), QStringLiteral("style.css")}) {
        if (QFileInfo::exists(dir.filePath(file)))
            removed = QFile::remove(dir.filePath(file)) && removed;
    }
    if (!removed)
        return false;
    if (QFileInfo::exists(dir.filePath(kMarker)) && !QFile::remove(dir.filePath(kMarker)))
        return false;
    // rmdir() takes only an empty folder, so a file that arrived meanwhile keeps the folder in
    // place.
    return QDir().rmdir(folder);
}

bool is_empty_folder(const QString &folder)
{
    // Hidden names count: a folder holding just a dot file is not empty.
    return QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

bool made_by_this_user(const QFileInfo &info)
{
#ifdef _WIN32
    Q_UNUSED(info);
    return true;
#else
    return info.ownerId() == ::geteuid();
#endif
}

// Permissions as a folder made with this process's umask would have them (a new temporary folder is the
// owner's alone).
void open_to_readers(const QString &folder)
{
#ifndef _WIN32
    // umask() can be read only by setting it, so it is set to 0 and put back at once; the mask
    // belongs to the whole process. A mask of 022 gives 0777 & ~022 = 0755.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(QFile::encodeName(folder).constData(), 0777 & ~mask);
#else
    Q_UNUSED(folder);
#endif
}

} // namespace

void check_out(const Settings &settings)
{
    if (settings.out.isEmpty())
        refuse(QCoreApplication::translate("report", "the report needs a folder of its own"));
    const QFileInfo out(settings.out);
    // A path ending in a slash has an empty file name and is refused as well. write_report needs a
    // real last name, since it builds the names of its sibling folders from it.
    if (out.fileName().isEmpty() || out.fileName() == QStringLiteral(".") || out.fileName() == QStringLiteral(".."))
        refuse(QCoreApplication::translate("report", "the report needs a folder of its own, not \"%1\"").arg(shown_path(settings.out)));
    // The swap renames the path's last name, which for a link would move the link and not the
    // folder behind it.
    if (out.isSymLink())
        refuse(QCoreApplication::translate("report", "\"%1\" is a link; give the report a folder of its own").arg(shown_path(settings.out)));
    const QString target = real_path(settings.out);
    const QString root = real_path(settings.root);
    // Tested both ways: with the fleet in /srv/fleet, both /srv/fleet/report and /srv are refused,
    // while /srv/report passes.
    if (same_or_inside(target, root) || same_or_inside(root, target))
        refuse(QCoreApplication::translate("report", "\"%1\" is the fleet's folder \"%2\", inside it or above it; give the report a folder of its own")
                   .arg(shown_path(settings.out), shown_path(settings.root)));
    const QString working = real_path(QDir::currentPath());
    // One way only: a report inside the working folder is fine, but replacing a folder above it
    // would take the working folder away.
    if (same_or_inside(working, target))
        refuse(QCoreApplication::translate("report", "\"%1\" is the working folder or above it; give the report a folder of its own")
                   .arg(shown_path(settings.out)));
    const QString home = real_path(QDir::homePath());
    if (same_or_inside(home, target))
        refuse(QCoreApplication::translate("report", "\"%1\" is the home folder or above it; give the report a folder of its own")
                   .arg(shown_path(settings.out)));
    if (!settings.templ.isEmpty() && same_or_inside(real_path(settings.templ), target))
        refuse(QCoreApplication::translate("report", "\"%1\" holds the template \"%2\"; give the report a folder of its own")
                   .arg(shown_path(settings.out), shown_path(settings.templ)));
    if (!settings.templ.isEmpty() && !QFileInfo(QDir(settings.templ).filePath(QStringLiteral("ui.json"))).isFile())
        refuse(QCoreApplication::translate("report", "the template \"%1\" cannot be read: it holds no backup (no ui.json)")
                   .arg(shown_path(settings.templ)));
    // The tests above need only paths; those below look at the folder's content, which a new
    // folder does not have yet.
    if (!out.exists())
        return;
    if (!out.isDir())
        refuse(QCoreApplication::translate("report", "\"%1\" is not a folder").arg(shown_path(settings.out)));
    if (!is_empty_folder(settings.out) && !is_report(settings.out))
        refuse(QCoreApplication::translate("report", "\"%1\" is not a report written by velmora-cli (it has no %2, or holds more); only such a "
                              "folder is replaced: give a new folder, or empty this one")
                   .arg(shown_path(settings.out), kMarker));
}

Summary write_report(const Settings &settings)
{
    check_out(settings);
    const QFileInfo out(settings.out);
    // The new and the old folder are siblings of `out`, so each rename stays within one parent and
    // needs no copying.
    const QString parent = out.absolutePath();
    const QString name = out.fileName();
    if (!QDir().mkpath(parent))
        throw ReportError(QCoreApplication::translate("report", "cannot make \"%1\"").arg(shown_path(parent)).toStdString());

    // One report at a time on a folder: a nightly --report and a report by hand may meet.
    std::optional<fileio::FolderLock> lock;
    try {
        lock.emplace(settings.out, fileio::FolderLock::Purpose::Write, settings.lock_wait);
    } catch (const fileio::FolderBusy &busy) {
        throw ReportError(
            QCoreApplication::translate(
                "report", "the report folder \"%1\" is being written by process %2; try again when it has finished")
                .arg(shown_path(settings.out), QString::number(busy.holder()))
                .toStdString());
    } catch (const fileio::FileError &error) {
        throw ReportError(error.what());
    }
    check_out(settings); // as it is now that no other report is writing it

    QDir dir(parent);
    // What a killed run left, now that no live run can be writing: its unfinished folder goes, and a last
    // report it had moved aside comes back. Only this user's folders that hold a report are touched.
    const auto left_by_a_run = [&](const QString &kind) {
        // An empty folder counts too: a run can end after making its folder and before writing the
        // marker.
        QStringList found;
        for (const QFileInfo &left : dir.entryInfoList({name + kind + u'*'}, QDir::Dirs | QDir::Hidden | QDir::NoSymLinks))
            if (made_by_this_user(left) && (is_report(left.filePath()) || is_empty_folder(left.filePath())))
                found << left.filePath();
        return found;
    };
    for (const QString &left : left_by_a_run(QStringLiteral(".writing-")))
        remove_report(left);
    QStringList aside = left_by_a_run(QStringLiteral(".old-"));
    // The && chain renames last, once `out` is known to be missing and the aside folder to be a
    // report. A folder put back leaves the list, so the loop below meets only the others.
    if (!out.exists() && !aside.isEmpty() && is_report(aside.first()) &&
        dir.rename(QFileInfo(aside.first()).fileName(), name))
        aside.removeFirst();
    for (const QString &left : aside)
        remove_report(left);

    // A folder made new by this run, the user's alone while it is written: nothing in it is anyone else's.
    QTemporaryDir made(dir.filePath(name + QStringLiteral(".writing-XXXXXX")));
    // The folder is to outlive this object under another name, so removal on failure is left to
    // Unfinished.
    made.setAutoRemove(false);
    if (!made.isValid())
        throw ReportError(QCoreApplication::translate("report", "cannot make a new folder beside \"%1\": %2")
                              .arg(shown_path(settings.out), made.errorString())
                              .toStdString());
    const QString writing = made.path();
    // Whatever ends this run before the swap takes its unfinished folder with it.
    struct Unfinished {
        // An empty name means nothing to remove. The lock was declared earlier and so is destroyed
        // later: this clean-up still runs under it.
        QString folder;
        ~Unfinished()
        {
            if (!folder.isEmpty())
                remove_report(folder);
        }
    } unfinished{writing};
    Summary summary;
    {
        // Written before any page, so that a folder left half done is recognised by is_report. The
        // block closes the file before the folder is renamed.
        QFile marker(writing + u'/' + kMarker);
        if (!marker.open(QIODevice::WriteOnly | QIODevice::NewOnly) || marker.write(kMarkerText) != kMarkerText.size() ||
            !marker.flush())
            throw ReportError(QCoreApplication::translate("report", "cannot write \"%1\": %2").arg(shown_path(marker.fileName()), marker.errorString()).toStdString());
    }
    summary = write_pages(settings, writing, out.exists() && is_report(settings.out) ? settings.out : QString());
    open_to_readers(writing);
    sync_folder(writing);

    // QDir::rename never replaces what is there, so a name that someone took meanwhile is refused.
    struct Refused {};
    // ".old-" has to match the name left_by_a_run searches for, or a later run would not find the
    // folder. The 64 random bits keep this run's name apart from leftovers.
    fileio::FolderSwap swap(
        dir.filePath(name),
        dir.filePath(name + QStringLiteral(".old-") + QString::number(QRandomGenerator::system()->generate64(), 36)),
        [&dir](const QString &from, const QString &to) {
            if (!dir.rename(QFileInfo(from).fileName(), QFileInfo(to).fileName()))
                throw Refused{};
        });
    try {
        if (out.exists())
            swap.set_aside();
    } catch (const Refused &) {
        throw ReportError(
            QCoreApplication::translate("report", "cannot move the last report \"%1\" aside (is a file in it open?)")
                .arg(shown_path(settings.out))
                .toStdString());
    }
    try {
        swap.put_in_place(writing);
    } catch (const Refused &) {
        throw ReportError(QCoreApplication::translate("report", "cannot put the report in \"%1\"").arg(shown_path(settings.out)).toStdString());
    }
    unfinished.folder.clear();
    // Looked at again before it is deleted: if something else has come into the folder since
    // check_out, it stays.
    if (swap.has_aside() && (is_report(swap.aside()) || is_empty_folder(swap.aside())))
        remove_report(swap.aside());
    return summary;
}

} // namespace report
