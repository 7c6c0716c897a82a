#include "json/json_reader.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 inlines the move of every alternative of the value's variant and then warns that the
// inactive ones may be uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace json {
namespace {

// Deeper nesting than any terminal sends is refused, so that a hostile answer cannot exhaust the stack
// of the recursive writer or of the value's destructor.
constexpr std::size_t kMaxDepth = 512;

// The reader refuses an escaped lone surrogate such as "\ud800", which the JSON grammar allows. Before
// parsing, each one is rewritten as the noncharacter U+FDD0 followed by U+E000 + (surrogate - U+D800), and
// a U+FDD0 already in the text as U+FDD0 twice; the builder turns the marks back into the surrogate's
// three-byte form, which the writer escapes again as it was.
constexpr char32_t kMark = 0xFDD0;
constexpr std::string_view kMarkUtf8 = "\xEF\xB7\x90";

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The code unit of the \uXXXX escape at text[at], or -1 if there is none.
long escaped_unit(std::string_view text, std::size_t at)
{
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
        return -1;
    long unit = 0;
    for (std::size_t k = at + 2; k < at + 6; ++k) {
        const int digit = hex_digit(text[k]);
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

void append_escape(std::string &out, char32_t unit)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += kHex[(unit >> shift) & 0xF];
}

// Rewrites lone surrogate escapes as described above; false (and `out` untouched) when there are none.
bool mark_lone_surrogates(std::string_view text, std::string &out)
{
    bool found = false;
    for (int pass = 0; pass < 2; ++pass) {
        const bool rewrite = pass == 1;
        for (std::size_t i = 0; i < text.size();) {
            const char c = text[i];
            if (rewrite && text.compare(i, kMarkUtf8.size(), kMarkUtf8) == 0) {
                append_escape(out, kMark);
                append_escape(out, kMark);
                i += kMarkUtf8.size();
                continue;
            }
            if (!rewrite && c != '\\') {
                // Only escapes matter when looking: skip to the next one.
                i = std::min(text.find('\\', i), text.size());
                continue;
            }
            if (c != '\\' || i + 1 >= text.size()) {
                if (rewrite)
                    out += c;
                ++i;
                continue;
            }
            const long unit = escaped_unit(text, i);
            std::size_t length = unit < 0 ? 2 : 6;
            bool lone = false;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                const long low = escaped_unit(text, i + 6);
                if (low >= 0xDC00 && low <= 0xDFFF)
                    length = 12;
                else
                    lone = true;
            } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                lone = true;
            }
            if (!rewrite) {
                found = found || lone;
            } else if (lone) {
                append_escape(out, kMark);
                append_escape(out, static_cast<char32_t>(0xE000 + (unit - 0xD800)));
            } else if (unit == static_cast<long>(kMark)) {
                append_escape(out, kMark);
                append_escape(out, kMark);
            } else {
                out.append(text.substr(i, length));
            }
            i += length;
        }
        if (!found)
            return false;
        out.reserve(text.size() + 64);
    }
    return true;
}

// Turns the marks made above back into what they stand for.
void unmark(std::string &text)
{
    if (text.find(kMarkUtf8) == std::string::npos)
        return;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, kMarkUtf8.size(), kMarkUtf8) != 0 || i + 6 > text.size()) {
            out += text[i++];
            continue;
        }
        const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
        const char32_t next = ((byte(i + 3) & 0x0F) << 12) | ((byte(i + 4) & 0x3F) << 6) | (byte(i + 5) & 0x3F);
        if (next == kMark) {
            out.append(kMarkUtf8);
        } else {
            const char32_t surrogate = 0xD800 + (next - 0xE000);
            out += static_cast<char>(0xE0 | (surrogate >> 12));
            out += static_cast<char>(0x80 | ((surrogate >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (surrogate & 0x3F));
        }
        i += 6;
    }
    text = std::move(out);
}

class Builder final : public nlohmann::json_sax<nlohmann::json>
{
public:
    explicit Builder(bool marked) : m_marked(marked) {}
    JsonValue take_result() { return std::move(m_result); }

    bool null() override { return add(JsonValue(nullptr)); }
    bool boolean(bool value) override { return add(JsonValue(value)); }
    bool number_integer(number_integer_t value) override { return add(JsonValue(static_cast<long long>(value))); }
    bool number_unsigned(number_unsigned_t value) override
    {
        return add(JsonValue(JsonValue::Integer{std::to_string(value)}));
    }
    bool number_float(number_float_t value, const string_t &text) override
    {
        // The reader hands integers beyond 64 bits over as floats; the text keeps their digits.
        if (text.find_first_of(".eE") == string_t::npos)
            return add(JsonValue::integer(text));
        if (!std::isfinite(value))
            return fail("number out of range: " + text);
        return add(JsonValue(static_cast<double>(value)));
    }
    bool string(string_t &value) override
    {
        if (m_marked)
            unmark(value);
        return add(JsonValue(std::move(value)));
    }
    bool binary(binary_t &) override { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) override { return open(true); }
    bool key(string_t &name) override
    {
        if (m_marked)
            unmark(name);
        m_levels[m_depth - 1].key = std::move(name);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &error) override
    {
        return fail(error.what());
    }

    const std::string &error() const { return m_error; }

private:
    // A container's members gather in its level's scratch list until it closes, and then move into a
    // container of exactly their number: growing each one as it is read moved every member several times
    // and left most objects twice their size. The lists stay with their depth for the next container.
    struct Level {
        bool object = false;
        std::string key;
        std::vector<JsonValue::Member> members;
        JsonValue::Array items;
    };

    bool open(bool object)
    {
        if (m_depth >= kMaxDepth)
            return fail("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
        if (m_depth == m_levels.size())
            m_levels.emplace_back();
        m_levels[m_depth++].object = object;
        return true;
    }

    bool close()
    {
        Level &level = m_levels[--m_depth];
        if (!level.object) {
            JsonValue::Array items(std::make_move_iterator(level.items.begin()),
                                   std::make_move_iterator(level.items.end()));
            level.items.clear();
            return add(JsonValue(std::move(items)));
        }
        JsonValue::Object members;
        members.reserve(level.members.size());
        for (JsonValue::Member &member : level.members)
            members.set(std::move(member.first), std::move(member.second));
        level.members.clear();
        return add(JsonValue(std::move(members)));
    }

    bool add(JsonValue &&value)
    {
        if (m_depth == 0) {
            m_result = std::move(value);
            return true;
        }
        Level &level = m_levels[m_depth - 1];
        if (level.object)
            level.members.emplace_back(std::move(level.key), std::move(value));
        else
            level.items.push_back(std::move(value));
        return true;
    }

    bool fail(std::string message)
    {
        if (m_error.empty())
            m_error = std::move(message);
        return false;
    }

    bool m_marked;
    std::vector<Level> m_levels; // the open containers are the first m_depth
    std::size_t m_depth = 0;
    JsonValue m_result;
    std::string m_error;
};

} // namespace

JsonValue parse_json(std::string_view text)
{
    // The library takes a NUL byte for the end of the text and would accept whatever follows it; raw
    // control characters are never valid JSON anyway.
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
        throw JsonError("invalid JSON: a NUL byte at offset " + std::to_string(nul));
    std::string marked_text;
    const bool marked = mark_lone_surrogates(text, marked_text);
    if (marked)
        text = marked_text;
    Builder builder(marked);
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
    } catch (const std::exception &error) {
        throw JsonError(std::string("invalid JSON: ") + error.what());
    }
    if (!ok)
        throw JsonError("invalid JSON: " + builder.error());
    return builder.take_result();
}

} // namespace json
