#pragma once

#include "json/json_value.h"
#include "ip/settings_copy.h"

#include <QByteArray>
#include <QString>

class QTranslator;

#include <optional>
#include <vector>

namespace ip {

class TerminalClient;

// What differs between a stored backup and what a terminal holds now, compared by value: numbers by
// their value (1E16 equals 1e+16), objects by member name whatever their order.
namespace settings_diff {

struct Difference {
    QString file;                     // "ui.json", "MaskAlarm.json", ...
    QString pointer;                  // JSON Pointer into the file's value; empty for the whole value
    std::optional<json::JsonValue> backup;  // absent when only the terminal has it
    std::optional<json::JsonValue> current; // absent when only the backup has it
};

// Appends the differences between two values, found under `pointer`.
void compare(const QString &file, const QString &pointer, const json::JsonValue *backup, const json::JsonValue *current,
             std::vector<Difference> &out);

// Appends the differences between two backups, file by file: the configuration, then each resource in
// the resource list's order. A resource that only one side has is a difference of the whole value.
void compare_sets(const settings_copy::BackupSet &older, const settings_copy::BackupSet &newer,
                  std::vector<Difference> &out);
// As compare_sets, appending no more than `keep` differences; returns how many there are in all.
std::size_t compare_sets(const settings_copy::BackupSet &older, const settings_copy::BackupSet &newer,
                         std::vector<Difference> &out, std::size_t keep);

struct Result {
    settings_copy::Report report; // how reading the terminal went
    std::vector<Difference> differences;
};

// Reads the terminal's configuration and resources (writing nothing) and compares them with the backup.
// A resource that only one side has is a difference of the whole value.
Result diff(const QString &address, const settings_copy::BackupSet &backup, const TerminalClient &client);

// A value as a person reads it: JSON with its text shown as text; one longer than 100 characters is
// shortened to its first 60, never inside a character or an escape, with its own length shown.
// The length is said in the application's language, or in the translator's when one is given (the report
// is Japanese whatever language it is written in).
QString shown(const std::optional<json::JsonValue> &value, const QTranslator *translator = nullptr);
// The same value whole, however long.
QString whole(const std::optional<json::JsonValue> &value);
// The same value whole, or nothing when it is longer than `limit` characters; only that much is made.
std::optional<QString> whole(const std::optional<json::JsonValue> &value, qsizetype limit);

// The picture a StartupLogo value holds, as its bytes: a long base64 string decoded; nothing for anything
// else. What the bytes are is for the caller to find out.
std::optional<QByteArray> picture_in(const std::optional<json::JsonValue> &value);

} // namespace settings_diff
} // namespace ip
