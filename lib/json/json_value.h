#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace json {

// A JSON value as the terminal sends it and the backup files keep it: object members stay in the order
// they were read, and integers keep every digit, whatever their size. Strings hold UTF-8; an escaped
// lone surrogate is kept as its three-byte generalised UTF-8 form, so that it is written back as the
// same escape.
class JsonValue
{
public:
    struct Integer {
        std::string digits; // optional '-' followed by decimal digits, no leading zeros
        bool operator==(const Integer &other) const { return digits == other.digits; }
    };
    using Array = std::vector<JsonValue>;
    using Member = std::pair<std::string, JsonValue>;

    // Members in the order they were added. Objects past a few members get a name index beside them, so
    // that a lookup, and building an object of many thousands of members, takes constant time a member.
    class Object
    {
    public:
        Object() = default;
        Object(std::initializer_list<Member> members);

        auto begin() const { return m_members.begin(); }
        auto end() const { return m_members.end(); }
        std::size_t size() const { return m_members.size(); }
        bool empty() const { return m_members.empty(); }

        const JsonValue *find(std::string_view name) const;
        JsonValue *find(std::string_view name);
        // Room for this many members, the index included, before any is added.
        void reserve(std::size_t members);
        // Adds a member at the end, or replaces the value of an existing one where it stands.
        void set(std::string name, JsonValue value);

        bool operator==(const Object &other) const { return m_members == other.m_members; }

    private:
        // Open addressing over the members: a slot holds a member's position + 1 (0: free) and the low bits
        // of its name's hash, so that neither a probe nor a rehash reads names that cannot match.
        struct Slot {
            std::uint32_t at = 0;
            std::uint32_t hash = 0;
        };

        std::size_t position(std::string_view name, std::size_t hash, std::size_t &free_slot) const;
        void rebuild_index(std::size_t slots);

        std::vector<Member> m_members;
        std::vector<Slot> m_index; // empty while the object is small; else a power of two, at most half full
    };

    enum class Kind { Null, Bool, Integer, Double, String, Array, Object };

    JsonValue() = default;
    JsonValue(std::nullptr_t) {}
    JsonValue(bool value) : m_value(value) {}
    JsonValue(int value) : JsonValue(static_cast<long long>(value)) {}
    JsonValue(long long value);
    JsonValue(Integer value) : m_value(std::move(value)) {}
    JsonValue(double value) : m_value(value) {}
    JsonValue(const char *value) : m_value(std::string(value)) {}
    JsonValue(std::string value) : m_value(std::move(value)) {}
    JsonValue(Array value) : m_value(std::move(value)) {}
    JsonValue(Object value) : m_value(std::move(value)) {}

    // An integer written in decimal; throws std::invalid_argument if the text is not one.
    static JsonValue integer(std::string_view digits);

    Kind kind() const { return static_cast<Kind>(m_value.index()); }
    bool is_object() const { return kind() == Kind::Object; }

    bool as_bool() const { return std::get<bool>(m_value); }
    const std::string &integer_digits() const { return std::get<Integer>(m_value).digits; }
    double as_double() const { return std::get<double>(m_value); }
    const std::string &as_string() const { return std::get<std::string>(m_value); }
    const Array &as_array() const { return std::get<Array>(m_value); }
    Array &as_array() { return std::get<Array>(m_value); }
    const Object &as_object() const { return std::get<Object>(m_value); }
    Object &as_object() { return std::get<Object>(m_value); }

    // The member with this name, or nullptr (also when this is not an object).
    const JsonValue *find(std::string_view name) const;
    // The same, to change or move the member's value where it stands.
    JsonValue *find(std::string_view name);
    // Adds a member at the end, or replaces the value of an existing one where it stands.
    void set(std::string name, JsonValue value);

    bool operator==(const JsonValue &other) const { return m_value == other.m_value; }
    bool operator!=(const JsonValue &other) const { return !(*this == other); }

private:
    std::variant<std::nullptr_t, bool, Integer, double, std::string, Array, Object> m_value;
};

} // namespace json
