#include "ip/settings_diff.h"

#include "fileio/charset.h"
#include "ip/backup_store.h"
#include "json/json_writer.h"
#include "ip/resource_list.h"
#include "ip/terminal_client.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace ip::settings_diff {
namespace {

// Values longer than this many characters are shown by their head and length, so that an image does not
// flood the terminal; shorter ones are worth showing whole.
constexpr qsizetype kShortenPast = 100;
constexpr qsizetype kShownChars = 60;

// A value as a person reads it: JSON, with text shown as text (not as \u escapes), in pieces that are
// never cut apart: one character (a surrogate pair whole) or one escape each.
void readable(const json::JsonValue &value, QStringList &pieces)
{
    const auto text = [&](const std::string &utf8) {
        pieces << QStringLiteral("\"");
        const QString string = fileio::utf8_text(utf8);
        for (qsizetype i = 0; i < string.size(); ++i) {
            const QChar c = string[i];
            if (c.isHighSurrogate() && i + 1 < string.size() && string[i + 1].isLowSurrogate()) {
                pieces << string.mid(i, 2);
                ++i;
            } else if (c == u'"' || c == u'\\') {
                pieces << QStringLiteral("\\") + c;
            } else if (c == u'\n') {
                pieces << QStringLiteral("\\n");
            } else if (c == u'\t') {
                pieces << QStringLiteral("\\t");
            } else if (c == u'\r') {
                pieces << QStringLiteral("\\r");
            } else if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.isSurrogate()) {
                pieces << QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            } else {
                pieces << QString(c);
            }
        }
        pieces << QStringLiteral("\"");
    };
    switch (value.kind()) {
    case json::JsonValue::Kind::String: text(value.as_string()); return;
    case json::JsonValue::Kind::Object: {
        pieces << QStringLiteral("{");
        bool first = true;
        for (const auto &[name, member] : value.as_object()) {
            if (!first)
                pieces << QStringLiteral(", ");
            first = false;
            text(name);
            pieces << QStringLiteral(": ");
            readable(member, pieces);
        }
        pieces << QStringLiteral("}");
        return;
    }
    case json::JsonValue::Kind::Array: {
        pieces << QStringLiteral("[");
        bool first = true;
        for (const json::JsonValue &item : value.as_array()) {
            if (!first)
                pieces << QStringLiteral(", ");
            first = false;
            readable(item, pieces);
        }
        pieces << QStringLiteral("]");
        return;
    }
    default: pieces << QString::fromStdString(json::to_json_text(value)); return;
    }
}

QString file_name(std::string_view name)
{
    return fileio::utf8_text(name) + QStringLiteral(".json");
}

// A member name as a JSON Pointer reference token.
QString token(const std::string &name)
{
    QString out = fileio::utf8_text(name);
    out.replace(u'~', QStringLiteral("~0"));
    out.replace(u'/', QStringLiteral("~1"));
    return out;
}

bool is_number(const json::JsonValue &value)
{
    return value.kind() == json::JsonValue::Kind::Integer || value.kind() == json::JsonValue::Kind::Double;
}

// The exact decimal digits of a double that holds a whole number, as an integer is written.
std::optional<std::string> whole_digits(double value)
{
    if (!std::isfinite(value) || std::trunc(value) != value)
        return std::nullopt;
    char buffer[400];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 0);
    std::string digits(buffer, written.ptr);
    return digits == "-0" ? std::string("0") : digits;
}

// Integers are compared digit for digit, and an integer with a double by exact value: a double cannot
// hold 9007199254740993, so 9007199254740992.0 is another number.
bool same_number(const json::JsonValue &a, const json::JsonValue &b)
{
    const bool a_integer = a.kind() == json::JsonValue::Kind::Integer;
    const bool b_integer = b.kind() == json::JsonValue::Kind::Integer;
    if (a_integer && b_integer)
        return a.integer_digits() == b.integer_digits();
    if (!a_integer && !b_integer)
        return a.as_double() == b.as_double();
    const json::JsonValue &integer = a_integer ? a : b;
    const std::optional<std::string> digits = whole_digits((a_integer ? b : a).as_double());
    return digits && *digits == integer.integer_digits();
}

} // namespace

namespace {

// Where differences go: kept up to a bound, every one counted.
struct Sink {
    std::vector<Difference> &out;
    std::size_t keep;
    std::size_t found = 0;
};

void compare_into(const QString &file, const QString &pointer, const json::JsonValue *backup,
                  const json::JsonValue *current, Sink &sink)
{
    const auto differ = [&] {
        ++sink.found;
        if (sink.out.size() < sink.keep)
            sink.out.push_back(Difference{file, pointer, backup ? std::optional<json::JsonValue>(*backup) : std::nullopt,
                                          current ? std::optional<json::JsonValue>(*current) : std::nullopt});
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
    case json::JsonValue::Kind::Object: {
        for (const auto &[name, value] : backup->as_object())
            compare_into(file, pointer + u'/' + token(name), &value, current->find(name), sink);
        for (const auto &[name, value] : current->as_object()) {
            if (!backup->find(name))
                compare_into(file, pointer + u'/' + token(name), nullptr, &value, sink);
        }
        return;
    }
    case json::JsonValue::Kind::Array: {
        const auto &a = backup->as_array();
        const auto &b = current->as_array();
        for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i)
            compare_into(file, pointer + u'/' + QString::number(i), i < a.size() ? &a[i] : nullptr,
                         i < b.size() ? &b[i] : nullptr, sink);
        return;
    }
    default:
        if (*backup != *current)
            differ();
        return;
    }
}

} // namespace

void compare(const QString &file, const QString &pointer, const json::JsonValue *backup, const json::JsonValue *current,
             std::vector<Difference> &out)
{
    Sink sink{out, std::numeric_limits<std::size_t>::max()};
    compare_into(file, pointer, backup, current, sink);
}

void compare_sets(const settings_copy::BackupSet &older, const settings_copy::BackupSet &newer,
                  std::vector<Difference> &out)
{
    compare_sets(older, newer, out, std::numeric_limits<std::size_t>::max());
}

std::size_t compare_sets(const settings_copy::BackupSet &older, const settings_copy::BackupSet &newer,
                         std::vector<Difference> &out, std::size_t keep)
{
    Sink sink{out, out.size() + keep};
    compare_into(file_name(BackupStore::kConfigFile), QString(), older.config ? &*older.config : nullptr,
                 newer.config ? &*newer.config : nullptr, sink);
    const auto find = [](const settings_copy::BackupSet &set, std::string_view name) -> const json::JsonValue * {
        for (const auto &[resource, value] : set.resources) {
            if (resource == name)
                return &value;
        }
        return nullptr;
    };
    for (const std::string_view name : kUiResources) {
        const json::JsonValue *before = find(older, name);
        const json::JsonValue *after = find(newer, name);
        // Either side may lack a resource (the terminal answers 204 for one it has none of).
        if (before || after)
            compare_into(file_name(name), QString(), before, after, sink);
    }
    return sink.found;
}

Result diff(const QString &address, const settings_copy::BackupSet &backup, const TerminalClient &client)
{
    settings_copy::BackupSet current;
    Result result;
    result.report = settings_copy::read_terminal(address, client, [&](std::string_view name, json::JsonValue value) {
        if (name == BackupStore::kConfigFile)
            current.config = std::move(value);
        else
            current.resources.emplace_back(name, std::move(value));
    });
    if (result.report.result == settings_copy::Report::Result::Done)
        compare_sets(backup, current, result.differences);
    return result;
}

std::optional<QByteArray> picture_in(const std::optional<json::JsonValue> &value)
{
    if (!value || value->kind() != json::JsonValue::Kind::String || value->as_string().size() < 64)
        return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(value->as_string()),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

QString whole(const std::optional<json::JsonValue> &value)
{
    if (!value)
        return QStringLiteral("(absent)");
    QStringList pieces;
    readable(*value, pieces);
    return pieces.join(QString());
}

QString shown(const std::optional<json::JsonValue> &value)
{
    if (!value)
        return QStringLiteral("(absent)");
    QStringList pieces;
    readable(*value, pieces);
    // In characters: a surrogate pair is one.
    const auto width = [](const QString &piece) { return static_cast<qsizetype>(piece.toUcs4().size()); };
    qsizetype total = 0;
    for (const QString &piece : pieces)
        total += width(piece);
    if (total <= kShortenPast)
        return pieces.join(QString());
    const QString text = pieces.join(QString());
    QString head;
    qsizetype shown_width = 0;
    for (const QString &piece : pieces) {
        if (shown_width + width(piece) > kShownChars)
            break;
        head += piece;
        shown_width += width(piece);
    }
    // The length of the value itself, not of its text.
    QString length;
    switch (value->kind()) {
    case json::JsonValue::Kind::String:
        length = QStringLiteral("%1 chars").arg(fileio::utf8_text(value->as_string()).toUcs4().size());
        break;
    case json::JsonValue::Kind::Object: length = QStringLiteral("%1 members").arg(value->as_object().size()); break;
    case json::JsonValue::Kind::Array: length = QStringLiteral("%1 items").arg(value->as_array().size()); break;
    default: length = QStringLiteral("%1 digits").arg(text.size()); break;
    }
    return head + QStringLiteral("... (%1)").arg(length);
}

} // namespace ip::settings_diff
