#pragma once

#include <QString>

#include <functional>

namespace fileio {

// A whole new folder put in the place of an old one. No system replaces a folder in one step (Windows
// cannot rename over one at all), so it takes two renames, each atomic: the old folder is set aside under
// a name of its own, then the new one takes its place, and when it cannot, the old one goes back. What a
// kill between the two leaves is finished by the caller's recovery, which knows the names.
class FolderSwap
{
public:
    // Renames `from` to `to`, never replacing what is there; throws when it cannot.
    using Rename = std::function<void(const QString &from, const QString &to)>;

    FolderSwap(QString folder, QString aside, Rename rename);

    // Renames the folder, when there is one, to the aside name. Throws what the rename threw.
    void set_aside();
    // Renames `ready` to the folder. When it cannot, a folder set aside goes back, and what the rename
    // threw is thrown (or what putting the folder back threw, when that failed too).
    void put_in_place(const QString &ready);

    // Whether a folder was set aside, under aside().
    bool has_aside() const { return m_has_aside; }
    const QString &aside() const { return m_aside; }

private:
    QString m_folder;
    QString m_aside;
    Rename m_rename;
    bool m_has_aside = false;
};

} // namespace fileio
