#pragma once

#include "json/json_value.h"

#include <stdexcept>
#include <string_view>

namespace json {

// Thrown when a text is not one valid JSON value; what() says where and why.
class JsonError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Parses UTF-8 text holding exactly one JSON value (surrounding white space allowed).
JsonValue parse_json(std::string_view text);

} // namespace json
