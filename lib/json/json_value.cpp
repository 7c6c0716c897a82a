/*
 * Keeps an object's members in insertion order in a vector and, from a threshold on, finds them
 * through a hash index of positions beside it. Lookup and insertion share one probe, position(),
 * which yields either the member found or the slot where a new one belongs. Growth builds the
 * index and doubles it when it becomes more than half full; reserve() can lay it out beforehand.
 */
#include "json/json_value.h"

#include <functional>
#include <limits>
#include <stdexcept>
#include <utility>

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

std::size_t JsonValue::Object::position(std::string_view name, std::size_t hash, std::size_t &free_slot) const
{
    // The scan ignores hash and leaves free_slot untouched, so callers may use free_slot only when
    // an index exists.
    if (m_index.empty()) {
        for (std::size_t i = 0; i < m_members.size(); ++i) {
            if (m_members[i].first == name)
                return i;
        }
        return m_members.size();
    }
    const std::size_t mask = m_index.size() - 1;
    // Linear probing wraps through the mask, which needs a power-of-two size: with 64 slots, a
    // hash of 127 starts at slot 63 and goes on to slot 0. The free half of the table guarantees
    // an end.
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const Slot &entry = m_index[slot];
        if (entry.at == 0) {
            free_slot = slot;
            return m_members.size();
        }
        if (entry.hash == static_cast<std::uint32_t>(hash) && m_members[entry.at - 1].first == name)
            return entry.at - 1;
    }
}

void JsonValue::Object::rebuild_index(std::size_t slots)
{
    m_index.assign(slots, Slot{});
    const std::size_t mask = slots - 1;
    for (std::size_t i = 0; i < m_members.size(); ++i) {
        const std::size_t hash = std::hash<std::string_view>{}(m_members[i].first);
        std::size_t slot = hash & mask;
        // Names are already unique here, so the first free slot will do without comparing them.
        while (m_index[slot].at != 0)
            slot = (slot + 1) & mask;
        m_index[slot] = Slot{static_cast<std::uint32_t>(i + 1), static_cast<std::uint32_t>(hash)};
    }
}

// The result points into the member vector, so adding a member can invalidate it.
const JsonValue *JsonValue::Object::find(std::string_view name) const
{
    std::size_t free_slot = 0;
    const std::size_t hash = m_index.empty() ? 0 : std::hash<std::string_view>{}(name);
    const std::size_t at = position(name, hash, free_slot);
    return at < m_members.size() ? &m_members[at].second : nullptr;
}

void JsonValue::Object::reserve(std::size_t members)
{
    m_members.reserve(members);
    if (members >= kIndexFrom && m_index.empty() && m_members.empty()) {
        // Reserving 100 members doubles 64 to 128 and then 256, the first size of at least 200, so
        // adding them causes no rebuild.
        std::size_t slots = kIndexFrom * 4;
        while (slots < members * 2)
            slots *= 2;
        m_index.assign(slots, Slot{});
    }
}

JsonValue *JsonValue::Object::find(std::string_view name)
{
    return const_cast<JsonValue *>(std::as_const(*this).find(name));
}

void JsonValue::Object::set(std::string name, JsonValue value)
{
    std::size_t free_slot = 0;
    const std::size_t hash = m_index.empty() ? 0 : std::hash<std::string_view>{}(name);
    const std::size_t at = position(name, hash, free_slot);
    if (at < m_members.size()) {
        m_members[at].second = std::move(value);
        return;
    }
    // Slots store position + 1 in 32 bits, which bounds the member count.
    if (m_members.size() >= std::numeric_limits<std::uint32_t>::max() - 1)
        throw std::length_error("a JSON object of more than 2^32 members");
    m_members.emplace_back(std::move(name), std::move(value));
    if (m_index.empty()) {
        if (m_members.size() >= kIndexFrom)
            rebuild_index(kIndexFrom * 4);
        return;
    }
    m_index[free_slot] = Slot{static_cast<std::uint32_t>(m_members.size()), static_cast<std::uint32_t>(hash)};
    // The 33rd member in 64 slots makes 66 > 64, and the index grows to 128.
    if (m_members.size() * 2 > m_index.size())
        rebuild_index(m_index.size() * 2);
}

JsonValue::JsonValue(long long value) : m_value(Integer{std::to_string(value)}) {}

JsonValue JsonValue::integer(std::string_view digits)
{
    const bool negative = !digits.empty() && digits.front() == '-';
    const std::string_view magnitude = negative ? digits.substr(1) : digits;
    // "0" and "-12" pass; "", "-", "+5" and "007" do not.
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

JsonValue *JsonValue::find(std::string_view name)
{
    return is_object() ? as_object().find(name) : nullptr;
}

// Throws std::bad_variant_access unless this value already is an object; null is not turned into
// one.
void JsonValue::set(std::string name, JsonValue value)
{
    as_object().set(std::move(name), std::move(value));
}

} // namespace json
