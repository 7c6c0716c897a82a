/*
 * Swaps a folder by two renames through the caller's function, with m_has_aside as the memory
 * between them: it decides whether a failed second rename has an old folder to put back.
 */
#include "fileio/folder_swap.h"

#include <QFileInfo>

#include <utility>

namespace fileio {

FolderSwap::FolderSwap(QString folder, QString aside, Rename rename)
    : m_folder(std::move(folder)), m_aside(std::move(aside)), m_rename(std::move(rename))
{}

void FolderSwap::set_aside()
{
    if (m_has_aside || !QFileInfo(m_folder).isDir())
        return;
    m_rename(m_folder, m_aside);
    m_has_aside = true;
}

void FolderSwap::put_in_place(const QString &ready)
{
    try {
        m_rename(ready, m_folder);
    } catch (...) {
        if (m_has_aside) {
            m_rename(m_aside, m_folder);
            // Cleared only once the old folder is back, so has_aside() stays true when that rename
            // throws.
            m_has_aside = false;
        }
        throw;
    }
}

} // namespace fileio
