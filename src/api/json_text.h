#pragma once
// Reading ids and numbers that the fax service sends either as JSON strings or as JSON numbers.
#include <string>

#include "common/json.h"

namespace quorvel {

// A string gives itself, a number its JSON text (61231, -5, 2.5), a boolean "true"/"false";
// absent, null, arrays and objects give "".
std::string json_value_to_text(const Json* value);
inline std::string json_value_to_text(const Json& value) {
    return json_value_to_text(&value);
}

}  // namespace quorvel
