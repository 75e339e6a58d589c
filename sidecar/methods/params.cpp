/*
 * Turns a method's JSON parameters into typed values or a MethodError that names the offending
 * key. Each reader goes through find(), which treats an explicit null like an absent key: the
 * required readers then fail, the optional ones return an empty optional. A value of the wrong
 * type is an error in both kinds and is not converted.
 */
#include "methods/params.h"

#include <cmath>

namespace quorvel::fax_sidecar::params {

namespace {
// The result points into p, so it is valid only while p lives unchanged.
const Json* find(const Json& p, std::string_view key) {
    auto it = p.find(key);
    return it == p.end() || it->is_null() ? nullptr : &*it;
}
}  // namespace

tl::expected<std::string, MethodError> required_text(const Json& p, std::string_view key) {
    const Json* v = find(p, key);
    if (v == nullptr) return fail("missing parameter: {}", key);
    if (!v->is_string()) return fail("parameter {} must be a text", key);
    return v->get<std::string>();
}

tl::expected<std::optional<std::string>, MethodError> optional_text(const Json& p,
                                                                    std::string_view key) {
    const Json* v = find(p, key);
    if (v == nullptr) return std::optional<std::string>{};
    if (!v->is_string()) return fail("parameter {} must be a text", key);
    return std::optional<std::string>(v->get<std::string>());
}

tl::expected<bool, MethodError> required_bool(const Json& p, std::string_view key) {
    const Json* v = find(p, key);
    if (v == nullptr) return fail("missing parameter: {}", key);
    if (!v->is_boolean()) return fail("parameter {} must be a boolean", key);
    return v->get<bool>();
}

tl::expected<std::optional<std::int64_t>, MethodError> optional_int(const Json& p,
                                                                    std::string_view key) {
    const Json* v = find(p, key);
    if (v == nullptr) return std::optional<std::int64_t>{};
    if (v->is_number_integer()) return std::optional<std::int64_t>(v->get<std::int64_t>());
    if (v->is_number_float()) {
        double d = v->get<double>();
        // 3.0 is accepted as 3, while 2.5 fails the floor test. The bound lies just under 2^53,
        // where a double still holds each whole number exactly, so the cast neither overflows nor
        // rounds.
        if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.0e15) {
            return std::optional<std::int64_t>(static_cast<std::int64_t>(d));
        }
    }
    return fail("parameter {} must be a whole number", key);
}

}  // namespace quorvel::fax_sidecar::params
