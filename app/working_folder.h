#pragma once

#include <QString>
#include <QStringList>

// The folder the window works in: its backup (data) goes there.
namespace velmora {

// The working folder as started, unless the window must not write there: a folder it cannot write, or
// the programs' own installed folder (a shortcut starts it there, and a standard user cannot write
// there). Then the user's own folder for the tool, per_user. program_folders are the system's folders
// for installed programs; a folder inside one of them counts as installed.
QString working_folder_for(const QString &current, bool current_writable, const QStringList &program_folders,
                           const QString &per_user);

// The user's own folder for the tool: Velmora in their documents.
QString per_user_folder();

// Moves the process into the folder that working_folder_for() names for this system and says so on
// standard error when it is not the one it was started in. Returns the folder it works in.
QString settle_working_folder(const QString &per_user = per_user_folder());

} // namespace velmora
