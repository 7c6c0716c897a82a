#pragma once

#include "add/person_list.h"

#include <QDir>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <stdexcept>

class QFile;
class QLockFile;

namespace add {

// The spool cannot be made, written or read (a full disk, an unwritable temporary folder); what() says
// which and why.
class SpoolError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// One load's export rows, kept in a file of their own instead of in memory until the export reads them
// back: a list of 20,000 people with their photos takes a few megabytes of memory, not gigabytes. The
// file holds people's photos and personal data, so only its owner can read it, and it is removed when
// the spool ends; one left by a killed process is removed by remove_abandoned() at the next start.
class RowSpool
{
public:
    // Makes a new, empty spool in `folder`. Throws SpoolError.
    explicit RowSpool(const QString &folder = QDir::tempPath());
    ~RowSpool();
    RowSpool(const RowSpool &) = delete;
    RowSpool &operator=(const RowSpool &) = delete;

    // Adds a row at the end. Throws SpoolError; the spool is unusable after one.
    void append(const ExportRow &row);
    // Puts what was appended on disk for reading. Throws SpoolError.
    void finish();
    std::size_t size() const { return m_rows; }
    // Hands every row to `take`, in the order appended, one at a time. Throws SpoolError.
    void for_each(const std::function<void(const ExportRow &)> &take) const;
    QString path() const;

    // Removes the spools that processes which ended without removing them left in `folder`, and only
    // those: a file is removed only when its name and its first bytes say it is a spool and no running
    // process holds it. Returns the paths removed.
    static QStringList remove_abandoned(const QString &folder = QDir::tempPath());

private:
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QFile> m_file;
    std::size_t m_rows = 0;
    bool m_broken = false;
};

} // namespace add
