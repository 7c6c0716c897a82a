/*
 * Stores object members in a vector, which fixes their order, and adds a hash index from name to
 * position once an object is large. Lookup and insertion both go through position(), which answers
 * with the member count when a name is absent. Positions stay valid because set() only appends or
 * overwrites in place, never removes or reorders.
 */
#include "json/json_value.h"

#include <stdexcept>

namespace json {
namespace {

// Below this many members a scan is cheaper than keeping an index.
constexpr std::size_t kIndexFrom = 16;

} // namespace

JsonValue::Object::Object(std::initializer_list<Member> members)
{
    for (const Member &member : members)
        set(member.first, member.second);
}

JsonValue::Object::Object(const Object &other) : m_members(other.m_members)
{
    // The index holds positions, not pointers, so a plain copy fits the copied vector.
    if (other.m_index)
        m_index = std::make_unique<std::unordered_map<std::string, std::size_t>>(*other.m_index);
}

JsonValue::Object &JsonValue::Object::operator=(const Object &other)
{
    // Copies first and then moves the copy in, so an exception while copying leaves this object
    // unchanged.
    if (this != &other)
        *this = Object(other);
    return *this;
}

JsonValue::Object::~Object() = default;

std::size_t JsonValue::Object::position(std::string_view name) const
{
    if (m_index) {
        const auto found = m_index->find(std::string(name));
        return found == m_index->end() ? m_members.size() : found->second;
    }
    for (std::size_t i = 0; i < m_members.size(); ++i) {
        if (m_members[i].first == name)
            return i;
    }
    return m_members.size();
}

const JsonValue *JsonValue::Object::find(std::string_view name) const
{
    const std::size_t at = position(name);
    return at < m_members.size() ? &m_members[at].second : nullptr;
}

void JsonValue::Object::set(std::string name, JsonValue value)
{
    const std::size_t at = position(name);
    if (at < m_members.size()) {
        m_members[at].second = std::move(value);
        return;
    }
    // The index entry is made before the append: the current size is the new member's position,
    // and name is moved away below. The index is first built when the 16th member arrives, from
    // the 15 already stored.
    if (m_index) {
        m_index->emplace(name, m_members.size());
    } else if (m_members.size() + 1 >= kIndexFrom) {
        m_index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
        m_index->reserve(m_members.size() * 2 + 2);
        for (std::size_t i = 0; i < m_members.size(); ++i)
            m_index->emplace(m_members[i].first, i);
        m_index->emplace(name, m_members.size());
    }
    m_members.emplace_back(std::move(name), std::move(value));
}

JsonValue::JsonValue(long long value) : m_value(Integer{std::to_string(value)}) {}

JsonValue JsonValue::integer(std::string_view digits)
{
    const bool negative = !digits.empty() && digits.front() == '-';
    const std::string_view magnitude = negative ? digits.substr(1) : digits;
    // Refuses "", "-" and "007"; a single "0" passes.
    const bool valid = !magnitude.empty() && magnitude.find_first_not_of("0123456789") == std::string_view::npos &&
                       (magnitude.size() == 1 || magnitude.front() != '0');
    if (!valid)
        throw std::invalid_argument("not a decimal integer: " + std::string(digits));
    // -0 is the integer 0.
    if (magnitude == "0")
        return JsonValue(Integer{"0"});
    return JsonValue(Integer{std::string(digits)});
}

const JsonValue *JsonValue::find(std::string_view name) const
{
    return is_object() ? as_object().find(name) : nullptr;
}

// Unlike find(), this throws std::bad_variant_access when the value is not an object.
void JsonValue::set(std::string name, JsonValue value)
{
    as_object().set(std::move(name), std::move(value));
}

} // namespace json
