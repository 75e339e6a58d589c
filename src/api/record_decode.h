#pragma once
// Decoding the fax service's records from parsed JSON values, with failure texts in one style:
// "invalid type: integer `1`, expected a string", "missing field `ok`", "duplicate field `ok`",
// "invalid length 0, expected struct PreparedSendPlan with 8 elements".
//
// A record is read either from an object (fields by exact key, unknown keys skipped) or from an
// array (fields in declaration order).
#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "common/json.h"

namespace quorvel::decode {

using Error = std::string;
template <class T>
using Result = tl::expected<T, Error>;

// "null", "boolean `true`", "integer `7`", "floating point `2.5`", "string \"k\"", "sequence",
// "map".
std::string describe(const Json& v);

Error invalid_type(const Json& v, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);
Error missing_field(std::string_view field);
Error duplicate_field(std::string_view field);

Result<bool> boolean(const Json& v);
Result<std::string> string(const Json& v);
// A JSON array of strings, order, duplicates and empty strings kept.
Result<std::vector<std::string>> string_list(const Json& v);

// One record's field readers in declaration order; `required` marks those without a default.
template <class R>
struct Field {
    std::string_view name;
    bool required;
    std::function<tl::expected<void, std::string>(R&, const Json&)> read;
};

template <class R, std::size_t N>
Result<R> record(const Json& value, std::string_view record_name,
                 const std::array<Field<R>, N>& fields, std::size_t min_array_length) {
    R out{};
    if (value.is_object()) {
        std::array<bool, N> seen{};
        for (auto it = value.begin(); it != value.end(); ++it) {
            for (std::size_t i = 0; i < N; ++i) {
                if (it.key() != fields[i].name) continue;
                if (seen[i]) return tl::unexpected(duplicate_field(fields[i].name));
                seen[i] = true;
                if (auto r = fields[i].read(out, *it); !r) return tl::unexpected(r.error());
            }
        }
        for (std::size_t i = 0; i < N; ++i) {
            if (fields[i].required && !seen[i]) {
                return tl::unexpected(missing_field(fields[i].name));
            }
        }
        return out;
    }
    if (value.is_array()) {
        const std::string expectation = std::string("struct ") + std::string(record_name) +
                                        " with " + std::to_string(N) +
                                        (N == 1 ? " element" : " elements");
        const std::size_t present = std::min(value.size(), N);
        for (std::size_t i = 0; i < present; ++i) {
            if (auto r = fields[i].read(out, value[i]); !r) return tl::unexpected(r.error());
        }
        if (value.size() > N) {
            return tl::unexpected(invalid_length(value.size(), "fewer elements in array"));
        }
        if (value.size() < min_array_length) {
            return tl::unexpected(invalid_length(value.size(), expectation));
        }
        return out;
    }
    return tl::unexpected(invalid_type(value, std::string("struct ") + std::string(record_name)));
}

}  // namespace quorvel::decode

namespace quorvel {

// Shared reader of string lists in records (send plans' temp_paths, the backend's fax numbers).
inline decode::Result<std::vector<std::string>> string_list_from_json(const Json& v) {
    return decode::string_list(v);
}

}  // namespace quorvel
