#pragma once

#include "json/json_value.h"

#include <string>

namespace json {

// The one-line, pure-ASCII form in which backup files are stored and request bodies are sent:
// ", " and ": " as separators, members in order, non-ASCII as lower-case \u escapes.
std::string to_json_text(const JsonValue &value);

// The shortest text that reads back to the same double, in the layout described above to_json_text:
// fixed notation with a fraction digit for decimal exponents -4..15, mantissa and exponent otherwise.
std::string double_text(double value);

} // namespace json
