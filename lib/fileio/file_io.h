#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>
#include <string_view>

// Whole-file reads and writes, the only way the tool touches a file's contents.
namespace fileio {

// Thrown when a file cannot be read or written; what() names the file and the reason.
class FileError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Reads a regular file whole. Anything else (a directory, a device, a pipe, a missing file) and a file
// larger than max_bytes is refused before a byte is read, so that a path can never block or exhaust memory.
QByteArray read_whole(const QString &path, qint64 max_bytes);

// Replaces the file whole with these bytes, or leaves it as it was if that fails. The bytes are on
// disk when it returns.
void write_whole(const QString &path, std::string_view bytes);

// How the system compares paths: Windows' file systems ignore case ("UI.json" is "ui.json"), others do not.
Qt::CaseSensitivity path_case();

// Puts a directory's entries (names made, renamed or removed in it) on disk. Where the system keeps
// directory entries in its journal by itself (Windows), there is nothing to do.
void sync_directory(const QString &path);

} // namespace fileio
