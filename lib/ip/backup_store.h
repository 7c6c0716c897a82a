#pragma once

#include "ip/json_value.h"

#include <QString>

#include <stdexcept>
#include <string_view>

// The backup on disk: the directory "data/" in the working directory at the moment of use, with
// "ui.json" for the UI configuration and one "<resource>.json" per UI resource. Nothing is cached;
// every call looks at the file system afresh.
namespace ip::backup_store {

// Thrown when the backup directory or one of its files cannot be created, written, read or parsed.
class StoreError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::string_view kConfigFile = "ui";

// "data/<name>.json"
QString file_path(std::string_view name);

// A backup is present when "data/ui.json" exists; the resource files play no part in it.
bool backup_present();
bool file_exists(std::string_view name);

// Creates "data/" if it is missing; an existing directory is left as it is.
void ensure_directory();
// Replaces "data/<name>.json" whole with the value's file form, or leaves the old file if it fails.
void write_file(std::string_view name, const JsonValue &value);
JsonValue read_file(std::string_view name);
// Removes "data/" with everything in it and creates it again, empty. There must be a directory to wipe.
void wipe();

} // namespace ip::backup_store
