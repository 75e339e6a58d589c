#pragma once
// Reading a method's params with clear errors: "missing parameter: path",
// "parameter enabled must be a boolean".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "common/json.h"
#include "server/method_registry.h"

namespace quorvel::fax_sidecar::params {

tl::expected<std::string, MethodError> required_text(const Json& p, std::string_view key);
// Absent or null reads as nothing.
tl::expected<std::optional<std::string>, MethodError> optional_text(const Json& p,
                                                                    std::string_view key);
tl::expected<bool, MethodError> required_bool(const Json& p, std::string_view key);
// A whole number (JSON integer, or a number without fraction), absent or null reads as nothing.
tl::expected<std::optional<std::int64_t>, MethodError> optional_int(const Json& p,
                                                                    std::string_view key);

}  // namespace quorvel::fax_sidecar::params
