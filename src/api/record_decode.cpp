/*
 * Supplies the scalar and list readers and the error texts that the record template builds on.
 * Each reader checks the JSON type first and returns either the value or a text naming what was
 * found and what was expected; no conversion between types takes place.
 */
#include "api/record_decode.h"

#include <fmt/format.h>

namespace quorvel::decode {

std::string describe(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", v.get<bool>());
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", v.dump());
        case Json::value_t::number_float:
            return fmt::format("floating point `{}`", v.dump());
        case Json::value_t::string:
            // dump adds the quotes and escapes, so the text k appears as "k" in the message.
            return fmt::format("string {}", v.dump());
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        // Covers the library's remaining types, binary and discarded.
        default:
            return "value";
    }
}

Error invalid_type(const Json& v, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

Error invalid_length(std::size_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}

Error missing_field(std::string_view field) {
    return fmt::format("missing field `{}`", field);
}

Error duplicate_field(std::string_view field) {
    return fmt::format("duplicate field `{}`", field);
}

Result<bool> boolean(const Json& v) {
    // Strict on purpose of the type: 1 or "true" is refused, the former as "invalid type: integer
    // `1`, expected a boolean".
    if (!v.is_boolean()) return tl::unexpected(invalid_type(v, "a boolean"));
    return v.get<bool>();
}

Result<std::string> string(const Json& v) {
    if (!v.is_string()) return tl::unexpected(invalid_type(v, "a string"));
    return v.get<std::string>();
}

Result<std::vector<std::string>> string_list(const Json& v) {
    if (!v.is_array()) return tl::unexpected(invalid_type(v, "a sequence"));
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const Json& e : v) {
        // Inside this namespace the name means the reader above, not std::string. The first
        // element that is not a string fails the whole list.
        auto s = string(e);
        if (!s) return tl::unexpected(s.error());
        out.push_back(std::move(*s));
    }
    return out;
}

}  // namespace quorvel::decode
