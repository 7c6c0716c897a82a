/*
 * Turns JSON text into a JsonValue, keeping the digits of integers that do not fit 64 bits.
 * parse_json() runs the library's event parser over the text and Builder assembles the value from
 * the events: a container is pushed when it opens, takes its items while it is on top, and moves
 * into its parent when it closes. An event that returns false stops the parser, and the first
 * message stored becomes the text of the JsonError.
 */
#include "ip/json_reader.h"

#include <nlohmann/json.hpp>

#include <cmath>

#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 inlines the move of every alternative of the value's variant and then warns that the
// inactive ones may be uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace ip {
namespace {

// Deeper nesting than any terminal sends is refused, so that a hostile answer cannot exhaust the stack
// of the recursive writer or of the value's destructor.
constexpr std::size_t kMaxDepth = 512;

class Builder final : public nlohmann::json_sax<nlohmann::json>
{
public:
    JsonValue take_result() { return std::move(m_result); }

    bool null() override { return add(JsonValue(nullptr)); }
    bool boolean(bool value) override { return add(JsonValue(value)); }
    bool number_integer(number_integer_t value) override { return add(JsonValue(static_cast<long long>(value))); }
    bool number_unsigned(number_unsigned_t value) override
    {
        // Kept as digits because the unsigned range goes past long long: 9223372036854775808 would
        // not fit the constructor that number_integer() uses.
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
    bool string(string_t &value) override { return add(JsonValue(std::move(value))); }
    bool binary(binary_t &) override { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) override { return open(JsonValue(JsonValue::Object{})); }
    bool key(string_t &name) override
    {
        // Waits in the slot of the innermost open object until its value is complete, which for a
        // nested container is when close() runs.
        m_keys.back() = std::move(name);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(JsonValue(JsonValue::Array{})); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &error) override
    {
        return fail(error.what());
    }

    const std::string &error() const { return m_error; }

private:
    bool open(JsonValue container)
    {
        if (m_open.size() >= kMaxDepth)
            return fail("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
        m_open.push_back(std::move(container));
        m_keys.emplace_back();
        return true;
    }

    bool close()
    {
        // The container must leave both stacks before add() runs, so that back() is its parent. In
        // {"a":{"b":1}} the inner object drops its slot with "b" and is then set under "a", still
        // waiting in the outer slot.
        JsonValue done = std::move(m_open.back());
        m_open.pop_back();
        m_keys.pop_back();
        return add(std::move(done));
    }

    bool add(JsonValue &&value)
    {
        // With no container open, this is the outermost value and so the result.
        if (m_open.empty()) {
            m_result = std::move(value);
            return true;
        }
        JsonValue &parent = m_open.back();
        if (parent.kind() == JsonValue::Kind::Array)
            parent.as_array().push_back(std::move(value));
        else
            parent.set(std::move(m_keys.back()), std::move(value));
        return true;
    }

    bool fail(std::string message)
    {
        if (m_error.empty())
            m_error = std::move(message);
        return false;
    }

    std::vector<JsonValue> m_open;
    // Runs parallel to m_open; an array has a slot too, left empty, so that both stacks pop
    // together.
    std::vector<std::string> m_keys;
    JsonValue m_result;
    std::string m_error;
};

} // namespace

JsonValue parse_json(std::string_view text)
{
    Builder builder;
    bool ok = false;
    try {
        // The last argument makes the parser refuse text after the value, so "1 2" is an error.
        ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
    } catch (const std::exception &error) {
        throw JsonError(std::string("invalid JSON: ") + error.what());
    }
    if (!ok)
        throw JsonError("invalid JSON: " + builder.error());
    return builder.take_result();
}

} // namespace ip
