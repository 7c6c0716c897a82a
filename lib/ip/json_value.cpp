/*
 * Holds integers as decimal text, so that their size is not bound to a machine type, and finds or
 * replaces object members by a linear search that keeps their order.
 */
#include "ip/json_value.h"

#include <stdexcept>

namespace ip {

JsonValue::JsonValue(long long value) : m_value(Integer{std::to_string(value)}) {}

JsonValue JsonValue::integer(std::string_view digits)
{
    const bool negative = !digits.empty() && digits.front() == '-';
    const std::string_view magnitude = negative ? digits.substr(1) : digits;
    // Together with the -0 step below, this leaves one spelling per number, so equal integers have
    // equal text: "-12" and "0" pass, while "", "-", "+5" and "007" throw.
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
    if (!is_object())
        return nullptr;
    for (const Member &member : as_object()) {
        if (member.first == name)
            return &member.second;
    }
    return nullptr;
}

void JsonValue::set(std::string name, JsonValue value)
{
    Object &members = as_object();
    for (Member &member : members) {
        if (member.first == name) {
            // A repeated name takes the later value but stays in its first place.
            member.second = std::move(value);
            return;
        }
    }
    members.emplace_back(std::move(name), std::move(value));
}

} // namespace ip
