/*
 * Picks the folder the process works in and moves it there. settle_working_folder() gathers the
 * facts (current folder, a write probe, the installed-program folders) and working_folder_for()
 * decides from them alone, without touching the disk. The move changes the whole process's current
 * directory, so relative paths resolve differently afterwards.
 */
#include "working_folder.h"

#include "diagnostics/diagnostics.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryFile>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#endif

namespace velmora {
namespace {

constexpr Qt::CaseSensitivity kPathCase =
#ifdef _WIN32
    Qt::CaseInsensitive;
#else
    Qt::CaseSensitive;
#endif

bool inside(const QString &folder, const QString &parent)
{
    const QString a = QDir::cleanPath(QDir::fromNativeSeparators(folder));
    const QString b = QDir::cleanPath(QDir::fromNativeSeparators(parent));
    // An empty parent would otherwise become "/" below and match every absolute Unix path.
    if (b.isEmpty())
        return false;
    // The added slash compares whole names: under "C:/Program Files", "C:/Program Files/App" is
    // inside but "C:/Program Files (x86)/App" is not.
    return a.compare(b, kPathCase) == 0 || a.startsWith(b.endsWith(u'/') ? b : b + u'/', kPathCase);
}

bool writable(const QString &folder)
{
    // The folder's permissions say too little (access lists, read-only media, a full disk): a file is made.
    QTemporaryFile probe(folder + QStringLiteral("/.velmora-probe-XXXXXX"));
    // The probe's destructor deletes the file on return.
    return probe.open();
}

QStringList program_folders()
{
    QStringList folders;
#ifdef _WIN32
    for (const KNOWNFOLDERID &id : {FOLDERID_ProgramFiles, FOLDERID_ProgramFilesX86}) {
        PWSTR path = nullptr;
        if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)))
            folders << QString::fromWCharArray(path);
        // Needed after a failed call too; a null pointer is accepted.
        CoTaskMemFree(path);
    }
#endif
    return folders;
}

} // namespace

QString working_folder_for(const QString &current, bool current_writable, const QStringList &program_folders,
                           const QString &per_user)
{
    // Tested before writability, so an elevated process that can write there still goes to
    // per_user.
    for (const QString &programs : program_folders) {
        if (inside(current, programs))
            return per_user;
    }
    return current_writable ? current : per_user;
}

QString per_user_folder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).filePath(QStringLiteral("Velmora"));
}

QString settle_working_folder(const QString &per_user)
{
    const QString current = QDir::currentPath();
    const QString folder = working_folder_for(current, writable(current), program_folders(), per_user);
    if (folder == current)
        return current;
    // mkpath() also succeeds for an existing folder; setCurrent() comes last, so a failure leaves
    // the process where it was.
    if (!QDir().mkpath(folder) || !QDir::setCurrent(folder)) {
        diagnostics::print_error(QCoreApplication::translate("window", "cannot work in \"%1\": the backup stays in \"%2\"")
                                     .arg(QDir::toNativeSeparators(folder), QDir::toNativeSeparators(current)));
        return current;
    }
    diagnostics::print_error(QCoreApplication::translate("window", "working in \"%1\": \"%2\" is the programs' folder or cannot be written")
                                 .arg(QDir::toNativeSeparators(folder), QDir::toNativeSeparators(current)));
    return folder;
}

} // namespace velmora
