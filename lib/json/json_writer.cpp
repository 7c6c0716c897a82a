/*
 * Turns a value tree into one line of ASCII JSON by walking it recursively and appending to a
 * single output string. Strings are copied in plain runs, with everything else decoded from UTF-8
 * and escaped; integers go out as their stored digits, and doubles are laid out by hand from their
 * shortest digits. A non-finite double anywhere in the tree makes the whole conversion throw.
 */
#include "json/json_writer.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Expects one 16-bit unit, since just the low four hex digits are written; larger code points must
// be split into two units first.
void append_u_escape(std::string &out, unsigned unit)
{
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += kHex[(unit >> shift) & 0xF];
}

// Decodes one UTF-8 sequence starting at text[i] and advances i; malformed bytes give U+FFFD.
char32_t next_code_point(const std::string &text, std::size_t &i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    int length = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    // A sequence cut off by the end of the text costs one byte, like the other malformed cases, so
    // i still advances and the caller's loop ends.
    if (i + length > text.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k < length; ++k) {
        const unsigned char continuation = byte(i + k);
        if ((continuation & 0xC0) != 0x80) {
            // Skipping just the lead byte lets the byte that broke the sequence be read afresh: E2
            // 41 gives U+FFFD and then 'A'.
            ++i;
            return 0xFFFD;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 through 0x82 to 0x20AC.
        // Surrogate values are let through on purpose, because strings may hold lone surrogates in
        // three-byte form.
        cp = (cp << 6) | (continuation & 0x3F);
    }
    i += length;
    return cp;
}

void append_string(std::string &out, const std::string &text)
{
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        // Printable ASCII goes out as it is, a run at a time: a logo is megabytes of base64.
        std::size_t plain = i;
        while (plain < text.size()) {
            const auto c = static_cast<unsigned char>(text[plain]);
            if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\')
                break;
            ++plain;
        }
        out.append(text, i, plain - i);
        i = plain;
        // The run reached the end of the text, and next_code_point() must not be called there
        // because it reads text[i] unconditionally.
        if (i == text.size())
            break;
        const char32_t cp = next_code_point(text, i);
        switch (cp) {
        case U'"': out += "\\\""; break;
        case U'\\': out += "\\\\"; break;
        case U'\n': out += "\\n"; break;
        case U'\r': out += "\\r"; break;
        case U'\t': out += "\\t"; break;
        case U'\b': out += "\\b"; break;
        case U'\f': out += "\\f"; break;
        default:
            if (cp < 0x20) {
                append_u_escape(out, cp);
            } else if (cp < 0x80) {
                out += static_cast<char>(cp);
            } else if (cp <= 0xFFFF) {
                append_u_escape(out, cp);
            } else {
                const char32_t offset = cp - 0x10000;
                append_u_escape(out, 0xD800 + (offset >> 10));
                append_u_escape(out, 0xDC00 + (offset & 0x3FF));
            }
        }
    }
    out += '"';
}

// Recursion goes one level deeper per nested container. The reader limits the depth of parsed
// values; nothing here limits that of values built in code.
void append_value(std::string &out, const JsonValue &value)
{
    switch (value.kind()) {
    case JsonValue::Kind::Null: out += "null"; break;
    case JsonValue::Kind::Bool: out += value.as_bool() ? "true" : "false"; break;
    case JsonValue::Kind::Integer: out += value.integer_digits(); break;
    case JsonValue::Kind::Double: out += double_text(value.as_double()); break;
    case JsonValue::Kind::String: append_string(out, value.as_string()); break;
    case JsonValue::Kind::Array: {
        out += '[';
        bool first = true;
        for (const JsonValue &item : value.as_array()) {
            if (!first)
                out += ", ";
            first = false;
            append_value(out, item);
        }
        out += ']';
        break;
    }
    case JsonValue::Kind::Object: {
        out += '{';
        bool first = true;
        for (const JsonValue::Member &member : value.as_object()) {
            if (!first)
                out += ", ";
            first = false;
            append_string(out, member.first);
            out += ": ";
            append_value(out, member.second);
        }
        out += '}';
        break;
    }
    }
}

} // namespace

std::string double_text(double value)
{
    // JSON has no notation for infinity or NaN, and the parsing of digits and exponent below
    // relies on a finite number.
    if (!std::isfinite(value))
        throw std::invalid_argument("a JSON number must be finite");

    // Shortest round-trip digits, e.g. "-1.2345e+20" or "0e+00".
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string scientific(buffer, result.ptr);

    const std::size_t e_at = scientific.find('e');
    const bool negative = scientific.front() == '-';
    std::string digits;
    // Collects the significant digits without sign or point, so that the value is d.ddd times ten
    // to the exponent: 1234.5 gives "12345" and 3.
    for (std::size_t k = negative ? 1 : 0; k < e_at; ++k) {
        if (scientific[k] != '.')
            digits += scientific[k];
    }
    const int exponent = std::stoi(scientific.substr(e_at + 1));

    std::string out = negative ? "-" : "";
    if (exponent >= -4 && exponent < 16) {
        if (exponent < 0) {
            out += "0.";
            // For 0.00012 the digits are "12" and the exponent -4, so three zeros follow the
            // point.
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else {
            const std::size_t int_digits = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= int_digits) {
                out += digits;
                // 100 has the digit "1" and exponent 2, so it is padded to "100". The ".0" makes
                // the reader take it for a double again instead of an integer; negative zero
                // likewise stays "-0.0".
                out.append(int_digits - digits.size(), '0');
                out += ".0";
            } else {
                out += digits.substr(0, int_digits);
                out += '.';
                out += digits.substr(int_digits);
            }
        }
    } else {
        out += digits.substr(0, 1);
        if (digits.size() > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += exponent < 0 ? "e-" : "e+";
        const std::string magnitude = std::to_string(exponent < 0 ? -exponent : exponent);
        // The exponent has at least two digits, so 1.5e-7 comes out as "1.5e-07".
        if (magnitude.size() < 2)
            out += '0';
        out += magnitude;
    }
    return out;
}

std::string to_json_text(const JsonValue &value)
{
    std::string out;
    append_value(out, value);
    return out;
}

} // namespace json
