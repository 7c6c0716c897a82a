#include "ip/settings_diff.h"

#include "ip/backup_store.h"
#include "ip/json_writer.h"
#include "ip/resource_list.h"
#include "ip/terminal_client.h"

#include <cstdlib>
#include <map>
#include <string>

namespace ip::settings_diff {
namespace {

// Longer values are shown by their head and length, so that an image does not flood the terminal.
constexpr qsizetype kShownChars = 60;

QString file_name(std::string_view name)
{
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())) + QStringLiteral(".json");
}

// A member name as a JSON Pointer reference token.
QString token(const std::string &name)
{
    QString out = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    out.replace(u'~', QStringLiteral("~0"));
    out.replace(u'/', QStringLiteral("~1"));
    return out;
}

bool is_number(const JsonValue &value)
{
    return value.kind() == JsonValue::Kind::Integer || value.kind() == JsonValue::Kind::Double;
}

double number_of(const JsonValue &value)
{
    // strtod, not stod: an integer beyond a double's range becomes infinity instead of an exception.
    return value.kind() == JsonValue::Kind::Double ? value.as_double()
                                                   : std::strtod(value.integer_digits().c_str(), nullptr);
}

bool same_number(const JsonValue &a, const JsonValue &b)
{
    if (a.kind() == JsonValue::Kind::Integer && b.kind() == JsonValue::Kind::Integer)
        return a.integer_digits() == b.integer_digits();
    return number_of(a) == number_of(b);
}

} // namespace

void compare(const QString &file, const QString &pointer, const JsonValue *backup, const JsonValue *current,
             std::vector<Difference> &out)
{
    const auto differ = [&] {
        out.push_back(Difference{file, pointer, backup ? std::optional<JsonValue>(*backup) : std::nullopt,
                                 current ? std::optional<JsonValue>(*current) : std::nullopt});
    };
    if (!backup || !current)
        return differ();
    if (is_number(*backup) && is_number(*current)) {
        if (!same_number(*backup, *current))
            differ();
        return;
    }
    if (backup->kind() != current->kind())
        return differ();
    switch (backup->kind()) {
    case JsonValue::Kind::Object: {
        for (const auto &[name, value] : backup->as_object())
            compare(file, pointer + u'/' + token(name), &value, current->find(name), out);
        for (const auto &[name, value] : current->as_object()) {
            if (!backup->find(name))
                compare(file, pointer + u'/' + token(name), nullptr, &value, out);
        }
        return;
    }
    case JsonValue::Kind::Array: {
        const auto &a = backup->as_array();
        const auto &b = current->as_array();
        for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i)
            compare(file, pointer + u'/' + QString::number(i), i < a.size() ? &a[i] : nullptr,
                    i < b.size() ? &b[i] : nullptr, out);
        return;
    }
    default:
        if (*backup != *current)
            differ();
        return;
    }
}

Result diff(const QString &address, const settings_copy::BackupSet &backup, const TerminalClient &client)
{
    std::map<std::string, JsonValue, std::less<>> current;
    Result result;
    result.report = settings_copy::read_terminal(address, client, [&](std::string_view name, JsonValue value) {
        current.emplace(std::string(name), std::move(value));
    });
    if (result.report.result != settings_copy::Report::Result::Done)
        return result;

    const auto now = [&](std::string_view name) -> const JsonValue * {
        const auto found = current.find(name);
        return found == current.end() ? nullptr : &found->second;
    };
    compare(file_name(BackupStore::kConfigFile), QString(), backup.config ? &*backup.config : nullptr,
            now(BackupStore::kConfigFile), result.differences);
    for (const std::string_view name : kUiResources) {
        const JsonValue *stored = nullptr;
        for (const auto &[resource, value] : backup.resources) {
            if (resource == name)
                stored = &value;
        }
        if (const JsonValue *value = now(name))
            compare(file_name(name), QString(), stored, value, result.differences);
    }
    return result;
}

QString shown(const std::optional<JsonValue> &value)
{
    if (!value)
        return QStringLiteral("(absent)");
    const QString text = QString::fromStdString(to_json_text(*value));
    if (text.size() <= kShownChars)
        return text;
    return text.left(kShownChars - 20) + QStringLiteral("... (%1 chars)").arg(text.size());
}

} // namespace ip::settings_diff
