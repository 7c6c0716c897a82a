#include "ip/backup_store.h"

#include "ip/json_reader.h"
#include "ip/json_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace ip::backup_store {
namespace {

const QString kDirectory = QStringLiteral("data");

[[noreturn]] void fail(const QString &message)
{
    throw StoreError(message.toStdString());
}

} // namespace

QString file_path(std::string_view name)
{
    return kDirectory + u'/' + QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())) +
           QStringLiteral(".json");
}

bool backup_present()
{
    return file_exists(kConfigFile);
}

bool file_exists(std::string_view name)
{
    return QFileInfo(file_path(name)).isFile();
}

void ensure_directory()
{
    if (QFileInfo(kDirectory).isDir())
        return;
    if (!QDir().mkdir(kDirectory))
        fail(QStringLiteral("cannot create the backup directory \"%1\"")
                 .arg(QDir::current().absoluteFilePath(kDirectory)));
}

void write_file(std::string_view name, const JsonValue &value)
{
    const std::string text = to_json_text(value);
    QSaveFile file(file_path(name));
    if (!file.open(QIODevice::WriteOnly))
        fail(QStringLiteral("cannot write \"%1\": %2").arg(file.fileName(), file.errorString()));
    file.write(text.data(), static_cast<qint64>(text.size()));
    if (!file.commit())
        fail(QStringLiteral("cannot write \"%1\": %2").arg(file.fileName(), file.errorString()));
}

JsonValue read_file(std::string_view name)
{
    QFile file(file_path(name));
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read \"%1\": %2").arg(file.fileName(), file.errorString()));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        fail(QStringLiteral("cannot read \"%1\": %2").arg(file.fileName(), file.errorString()));
    try {
        return parse_json(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    } catch (const JsonError &error) {
        fail(QStringLiteral("\"%1\" is not a valid backup file: %2")
                 .arg(file.fileName(), QString::fromUtf8(error.what())));
    }
}

void wipe()
{
    QDir directory(kDirectory);
    if (!QFileInfo(kDirectory).isDir())
        fail(QStringLiteral("there is no backup directory \"%1\" to clear")
                 .arg(QDir::current().absoluteFilePath(kDirectory)));
    if (!directory.removeRecursively())
        fail(QStringLiteral("cannot remove everything in \"%1\"").arg(directory.absolutePath()));
    ensure_directory();
}

} // namespace ip::backup_store
