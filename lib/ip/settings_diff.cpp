#include "ip/settings_diff.h"

#include "fileio/charset.h"
#include "ip/backup_store.h"
#include "json/json_writer.h"
#include "ip/resource_list.h"
#include "ip/terminal_client.h"

#include <QCoreApplication>
#include <QTranslator>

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
// Smaller than kShortenPast, so that a shortened value is clearly shorter than the longest one
// shown whole.
constexpr qsizetype kShownChars = 60;

// A value as a person reads it: JSON, with text shown as text (not as \u escapes), in pieces that are
// never cut apart: one character (a surrogate pair whole) or one escape each. Only as many pieces as
// `budget` characters are made: a value is shortened long before its end (a logo is hundreds of
// thousands of characters), so the rest is never spelled out.
struct Pieces {
    QStringList pieces;
    qsizetype width = 0; // in characters: a surrogate pair is one
    // The piece that passes the budget is still stored, so the width may end above it; that excess
    // is how a caller learns that the text was cut.
    qsizetype budget = std::numeric_limits<qsizetype>::max();

    // Strictly greater: text of exactly `budget` characters is complete.
    bool full() const { return width > budget; }
    void add(QString piece)
    {
        if (full())
            return;
        width += width_of(piece);
        pieces << std::move(piece);
    }
    // Takes one off per low surrogate, so an emoji counts 1, while an escape such as \n counts 2,
    // as it is seen.
    static qsizetype width_of(const QString &piece)
    {
        qsizetype characters = piece.size();
        for (const QChar c : piece)
            characters -= c.isLowSurrogate() ? 1 : 0;
        return characters;
    }
};

// Calls itself for nested values and gives up as soon as `out` is full, without closing brackets
// or quotes. The joined pieces are therefore complete JSON only when full() is false at the end.
void readable(const json::JsonValue &value, Pieces &out)
{
    const auto text = [&](const std::string &utf8) {
        out.add(QStringLiteral("\""));
        // Decoded a little at a time, so that a long string costs what is shown of it.
        constexpr std::size_t kChunk = 4096;
        std::size_t from = 0;
        while (from < utf8.size() && !out.full()) {
            // If a three-byte character starts at byte 4095, the cut at 4096 falls on a
            // continuation byte and moves back to 4095; the next chunk then starts with the whole
            // character.
            std::size_t to = std::min(utf8.size(), from + kChunk);
            while (to < utf8.size() && (static_cast<unsigned char>(utf8[to]) & 0xC0) == 0x80)
                --to; // never inside a character
            const QString string = fileio::utf8_text(std::string_view(utf8).substr(from, to - from));
            from = to;
            for (qsizetype i = 0; i < string.size() && !out.full(); ++i) {
                const QChar c = string[i];
                if (c.isHighSurrogate() && i + 1 < string.size() && string[i + 1].isLowSurrogate()) {
                    out.add(string.mid(i, 2));
                    ++i;
                } else if (c == u'"' || c == u'\\') {
                    out.add(QStringLiteral("\\") + c);
                } else if (c == u'\n') {
                    out.add(QStringLiteral("\\n"));
                } else if (c == u'\t') {
                    out.add(QStringLiteral("\\t"));
                } else if (c == u'\r') {
                    out.add(QStringLiteral("\\r"));
                } else if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.isSurrogate()) {
                    out.add(QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0')));
                } else {
                    out.add(QString(c));
                }
            }
        }
        out.add(QStringLiteral("\""));
    };
    switch (value.kind()) {
    case json::JsonValue::Kind::String: text(value.as_string()); return;
    case json::JsonValue::Kind::Object: {
        out.add(QStringLiteral("{"));
        bool first = true;
        for (const auto &[name, member] : value.as_object()) {
            // Stops a large object early; otherwise the loop would visit the remaining members
            // although add() ignores them.
            if (out.full())
                return;
            if (!first)
                out.add(QStringLiteral(", "));
            first = false;
            text(name);
            out.add(QStringLiteral(": "));
            readable(member, out);
        }
        out.add(QStringLiteral("}"));
        return;
    }
    case json::JsonValue::Kind::Array: {
        out.add(QStringLiteral("["));
        bool first = true;
        for (const json::JsonValue &item : value.as_array()) {
            if (out.full())
                return;
            if (!first)
                out.add(QStringLiteral(", "));
            first = false;
            readable(item, out);
        }
        out.add(QStringLiteral("]"));
        return;
    }
    // Numbers and the other simple values go in as a single piece, so their text is never split.
    default: {
        out.add(QString::fromStdString(json::to_json_text(value)));
        return;
    }
    }
}

// The number of characters in UTF-8 text, without decoding it.
qsizetype characters_in(const std::string &utf8)
{
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so the two bytes of "é"
    // count once.
    qsizetype count = 0;
    for (const char byte : utf8)
        count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    return count;
}

QString file_name(std::string_view name)
{
    return fileio::utf8_text(name) + QStringLiteral(".json");
}

// A member name as a JSON Pointer reference token.
QString token(const std::string &name)
{
    QString out = fileio::utf8_text(name);
    // The tilde has to be replaced first, or the one brought in by "~1" would be escaped again.
    // "a/b~c" becomes "a~1b~0c".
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
    // Infinity equals its own truncation, so the finite test is needed as well; 2.5 fails the
    // second test.
    if (!std::isfinite(value) || std::trunc(value) != value)
        return std::nullopt;
    // The largest double has 309 digits before the point, so 400 bytes hold any of them with a
    // sign.
    char buffer[400];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 0);
    // to_chars() writes no closing zero, so the end comes from the returned pointer.
    std::string digits(buffer, written.ptr);
    // Negative zero would print as "-0", while the integer it has to match is written "0".
    return digits == "-0" ? std::string("0") : digits;
}

// Integers are compared digit for digit, and an integer with a double by exact value: a double cannot
// hold 9007199254740993, so 9007199254740992.0 is another number.
bool same_number(const json::JsonValue &a, const json::JsonValue &b)
{
    const bool a_integer = a.kind() == json::JsonValue::Kind::Integer;
    const bool b_integer = b.kind() == json::JsonValue::Kind::Integer;
    // Comparing text is enough because integers are stored in one spelling, without leading zeros.
    if (a_integer && b_integer)
        return a.integer_digits() == b.integer_digits();
    if (!a_integer && !b_integer)
        return a.as_double() == b.as_double();
    const json::JsonValue &integer = a_integer ? a : b;
    // The double is spelled out rather than the integer rounded: 1e3 gives "1000" and equals the
    // integer 1000, while 2.5 gives no digits and equals none.
    const std::optional<std::string> digits = whole_digits((a_integer ? b : a).as_double());
    return digits && *digits == integer.integer_digits();
}

} // namespace

namespace {

// Where differences go: kept up to a bound, every one counted.
struct Sink {
    std::vector<Difference> &out;
    // The size `out` may reach, counting entries that were in it before the comparison began.
    std::size_t keep;
    std::size_t found = 0;
};

// Where a comparison stands, from its parent's: a JSON Pointer made only for a difference that is kept, since
// two big versions share hundreds of thousands of members and differ in a few.
struct Path {
    const Path *parent = nullptr;
    const QString *root = nullptr; // the pointer compared from; set on the first step only
    const std::string *name = nullptr;
    std::size_t index = 0;

    QString pointer() const
    {
        if (!parent)
            return *root;
        return parent->pointer() + u'/' + (name ? token(*name) : QString::number(index));
    }
};

void compare_into(const QString &file, const Path &path, const json::JsonValue *backup, const json::JsonValue *current,
                  Sink &sink)
{
    const auto differ = [&] {
        ++sink.found;
        if (sink.out.size() < sink.keep)
            sink.out.push_back(Difference{file, path.pointer(),
                                          backup ? std::optional<json::JsonValue>(*backup) : std::nullopt,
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
            compare_into(file, Path{&path, nullptr, &name}, &value, current->find(name), sink);
        for (const auto &[name, value] : current->as_object()) {
            if (!backup->find(name))
                compare_into(file, Path{&path, nullptr, &name}, nullptr, &value, sink);
        }
        return;
    }
    case json::JsonValue::Kind::Array: {
        const auto &a = backup->as_array();
        const auto &b = current->as_array();
        for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i)
            compare_into(file, Path{&path, nullptr, nullptr, i}, i < a.size() ? &a[i] : nullptr,
                         i < b.size() ? &b[i] : nullptr, sink);
        return;
    }
    default:
        if (*backup != *current)
            differ();
        return;
    }
}

void compare_into(const QString &file, const QString &pointer, const json::JsonValue *backup,
                  const json::JsonValue *current, Sink &sink)
{
    compare_into(file, Path{nullptr, &pointer}, backup, current, sink);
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

// Returns the number found, which may be more than were stored: with an empty `out`, a `keep` of
// 10 and 25 differences, 10 are stored and 25 returned.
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
    // Following the resource list rather than either set gives the differences a fixed order of
    // files.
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
    // The terminal's values are gathered into a set of the same form as the backup, so that
    // compare_sets() can treat the two alike. A resource answered without a 200 is not in it and
    // so counts as absent now.
    result.report = settings_copy::read_terminal(address, client, [&](std::string_view name, json::JsonValue value) {
        if (name == BackupStore::kConfigFile)
            current.config = std::move(value);
        else
            current.resources.emplace_back(name, std::move(value));
    });
    // After an incomplete read the resources not reached would look as if they had been removed,
    // so the differences stay empty and the report tells why.
    if (result.report.result == settings_copy::Report::Result::Done)
        compare_sets(backup, current, result.differences);
    return result;
}

std::optional<QByteArray> picture_in(const std::optional<json::JsonValue> &value)
{
    // Short strings are turned away because many ordinary words are valid base64 too.
    if (!value || value->kind() != json::JsonValue::Kind::String || value->as_string().size() < 64)
        return std::nullopt;
    // One character outside the base64 alphabet fails the decoding. The decoded bytes are not
    // checked to be an image, so the caller must be ready for other data.
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(value->as_string()),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

std::optional<QString> whole(const std::optional<json::JsonValue> &value, qsizetype limit)
{
    if (!value)
        return QStringLiteral("(absent)");
    Pieces out;
    out.budget = limit;
    readable(*value, out);
    // Text of exactly `limit` characters is returned; one character more gives nullopt. An absent
    // value gives its fixed word whatever the limit.
    if (out.full())
        return std::nullopt;
    return out.pieces.join(QString());
}

QString whole(const std::optional<json::JsonValue> &value)
{
    // The optional always holds a value here, since no width can exceed the largest qsizetype.
    return *whole(value, std::numeric_limits<qsizetype>::max());
}

// A string of 200 x is read up to 101 characters, which passes the budget of 100; the head is then
// the opening quote and 59 x, followed by "... (200 chars)".
QString shown(const std::optional<json::JsonValue> &value, const QTranslator *translator)
{
    if (!value)
        return QStringLiteral("(absent)");
    Pieces out;
    out.budget = kShortenPast;
    readable(*value, out);
    if (!out.full())
        return out.pieces.join(QString());
    QString head;
    qsizetype shown_width = 0;
    for (const QString &piece : out.pieces) {
        const qsizetype width = Pieces::width_of(piece);
        // Stops before a piece that would not fit, so an escape or a surrogate pair at the edge is
        // left out and not split.
        if (shown_width + width > kShownChars)
            break;
        head += piece;
        shown_width += width;
    }
    // Asks the given translator first and falls back on the application's language if it has no
    // such text. A QTranslator uses n only to choose the plural form and leaves %n in place, hence
    // the replacement at the end.
    const auto words = [translator](const char *source, qsizetype n) {
        QString text;
        if (translator)
            text = translator->translate("diff", source, nullptr, static_cast<int>(n));
        if (text.isEmpty())
            text = QCoreApplication::translate("diff", source, nullptr, static_cast<int>(n));
        return text.replace(QStringLiteral("%n"), QString::number(n));
    };
    // The length of the value itself, not of its text.
    QString length;
    // Strings are counted in characters without quotes or escapes, and containers by their direct
    // entries, so a nested object counts as one.
    switch (value->kind()) {
    case json::JsonValue::Kind::String:
        length = words(QT_TRANSLATE_NOOP("diff", "%n chars"), characters_in(value->as_string()));
        break;
    case json::JsonValue::Kind::Object:
        length = words(QT_TRANSLATE_NOOP("diff", "%n members"), static_cast<qsizetype>(value->as_object().size()));
        break;
    case json::JsonValue::Kind::Array:
        length = words(QT_TRANSLATE_NOOP("diff", "%n items"), static_cast<qsizetype>(value->as_array().size()));
        break;
    default:
        length = words(QT_TRANSLATE_NOOP("diff", "%n digits"), QString::fromStdString(json::to_json_text(*value)).size());
        break;
    }
    return head + QStringLiteral("... (%1)").arg(length);
}

} // namespace ip::settings_diff
