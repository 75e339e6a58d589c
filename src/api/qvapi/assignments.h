#pragma once
// Fax-number assignments kept at the account backend: which workstation retrieves which of the
// account's numbers. Each call is one JWT-authorised POST through the shared HTTP layer.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "api/api_error.h"
#include "common/json.h"

namespace quorvel {
class HttpMiddleware;
}

namespace quorvel::qvapi {

inline constexpr const char* kAssignmentsListPath = "/assignments.list";
inline constexpr const char* kAssignmentsRequestPath = "/assignments.request";
inline constexpr const char* kAssignmentsUnregisterPath = "/assignments.unregister";

// The replies as JSON, or the HTTP layer's failure as an ApiError.
tl::expected<Json, ApiError> list_assignments(const std::shared_ptr<HttpMiddleware>& http);
// Body {device_id, numbers}; `numbers` goes out as given.
tl::expected<Json, ApiError> request_assignments(const std::shared_ptr<HttpMiddleware>& http,
                                                 const std::string& device_id,
                                                 const std::vector<std::string>& numbers);
tl::expected<Json, ApiError> unregister_assignments(const std::shared_ptr<HttpMiddleware>& http,
                                                    const std::string& device_id,
                                                    const std::vector<std::string>& numbers);

// The reply's `version` when it is an integer within the signed 64-bit range, else 0.
std::int64_t assignments_version(const Json& reply);

// The keys (ascending) of the members of `results` that are objects whose `status` is the text
// `status`; any other member is skipped.
std::vector<std::string> keep_assignments_with_status(const Json& results, std::string_view status);

}  // namespace quorvel::qvapi
