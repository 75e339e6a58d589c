/*
 * Renders a scalar JSON value as plain text, and a null pointer or any other type as an empty
 * string.
 */
#include "api/json_text.h"

namespace quorvel {

std::string json_value_to_text(const Json* value) {
    if (value == nullptr) return {};
    switch (value->type()) {
        case Json::value_t::string:
            return value->get<std::string>();
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
        case Json::value_t::boolean:
            // Strings take the get above instead, because dump would put quotes around them.
            return value->dump();
        default:
            return {};
    }
}

}  // namespace quorvel
