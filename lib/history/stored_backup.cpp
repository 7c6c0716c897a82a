/*
 * Assembles one terminal's backup out of the files that the history holds for its folder at a
 * version. The folder's files are fetched in one call, then the configuration and the resources
 * are looked up by name, parsed and collected, and the finished set gets a shape check. Whatever
 * step fails here throws, so a caller never receives a half-read backup.
 */
#include "history/stored_backup.h"

#include "ip/backup_store.h"
#include "ip/resource_list.h"
#include "json/json_reader.h"

#include <QDir>

#include <map>
#include <optional>

namespace history {

StoredBackup backup_at(const BackupHistory &history, const Version &version, const QString &folder,
                       const QString &address)
{
    const auto unusable = [](const QString &why) {
        return HistoryError(QStringLiteral("the backup cannot be used: %1").arg(why).toStdString());
    };
    const QString at = QStringLiteral(" at %1").arg(version.short_id);
    std::optional<std::map<QString, QByteArray>> files;
    try {
        files = history.folder_at(version.id, folder, ip::BackupStore::kMaxFileBytes);
    } catch (const HistoryError &error) {
        throw unusable(QString::fromUtf8(error.what()));
    }
    const QString none = QStringLiteral("version %1 holds no backup of %2").arg(version.short_id, address);
    if (!files)
        throw HistoryError(none.toStdString());
    StoredBackup backup;
    // Gives nothing for an absent file, leaving the caller to decide, but throws for a broken one.
    // `texts` keeps `name` as a view, so the name must outlive the returned backup.
    const auto take = [&](std::string_view name) -> std::optional<json::JsonValue> {
        const QString file = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())) + QStringLiteral(".json");
        const auto found = files->find(file);
        if (found == files->end())
            return std::nullopt;
        std::string text = found->second.toStdString();
        try {
            json::JsonValue value = json::parse_json(text);
            // The text is moved only once parsing has succeeded, so a broken file leaves no entry
            // in `texts`.
            backup.texts.emplace_back(name, std::move(text));
            return value;
        } catch (const json::JsonError &error) {
            throw unusable(QStringLiteral("\"%1\"%2 is not JSON: %3")
                               .arg(QDir::toNativeSeparators(folder + u'/' + file), at, QString::fromUtf8(error.what())));
        }
    };
    backup.set.config = take(ip::BackupStore::kConfigFile);
    if (!backup.set.config)
        throw HistoryError((none + QStringLiteral(" (no ui.json)")).toStdString());
    // Unlike the configuration, a resource may be missing: it is skipped, and those present keep
    // the order of kUiResources.
    for (const std::string_view name : ip::kUiResources) {
        if (std::optional<json::JsonValue> value = take(name))
            backup.set.resources.emplace_back(name, std::move(*value));
    }
    if (const std::optional<ip::settings_copy::ShapeProblem> problem = ip::settings_copy::shape_problem(backup.set))
        throw unusable(QStringLiteral("\"%1\"%2 %3")
                           .arg(QDir::toNativeSeparators(folder + u'/' + problem->file), at, problem->why));
    return backup;
}

} // namespace history
