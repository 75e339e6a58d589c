/*
 * Sends the assignment requests and reads fields out of replies. The three request functions share
 * one helper that attaches a JSON body, sends it and converts a failure, so they differ only in
 * path and body. The two readers at the end work on JSON already in hand and treat a missing or
 * mistyped field as absent, not as an error.
 */
#include "api/qvapi/assignments.h"

#include <limits>
#include <utility>

#include "http/http_middleware.h"
#include "http/request_spec.h"

namespace quorvel::qvapi {

namespace {

tl::expected<Json, ApiError> post(const std::shared_ptr<HttpMiddleware>& http,
                                  std::string_view path, Json body) {
    // When the body cannot be attached, and_then skips the send; map_error then converts an error
    // from either step in the same way.
    return RequestSpec::with_json(qvapi_post(http, path), std::move(body))
        .and_then([](RequestSpec spec) { return send_for_json(std::move(spec)); })
        .map_error([](HttpError e) { return api_error_from_http(std::move(e)); });
}

Json claim_body(const std::string& device_id, const std::vector<std::string>& numbers) {
    Json body = Json::object();
    body["device_id"] = device_id;
    body["numbers"] = numbers;
    return body;
}

}  // namespace

tl::expected<Json, ApiError> list_assignments(const std::shared_ptr<HttpMiddleware>& http) {
    // There are no parameters to pass, yet an empty JSON object still goes out as the body.
    return post(http, kAssignmentsListPath, Json::object());
}

tl::expected<Json, ApiError> request_assignments(const std::shared_ptr<HttpMiddleware>& http,
                                                 const std::string& device_id,
                                                 const std::vector<std::string>& numbers) {
    return post(http, kAssignmentsRequestPath, claim_body(device_id, numbers));
}

tl::expected<Json, ApiError> unregister_assignments(const std::shared_ptr<HttpMiddleware>& http,
                                                    const std::string& device_id,
                                                    const std::vector<std::string>& numbers) {
    return post(http, kAssignmentsUnregisterPath, claim_body(device_id, numbers));
}

std::int64_t assignments_version(const Json& reply) {
    if (!reply.is_object()) return 0;
    const auto v = reply.find("version");
    if (v == reply.end()) return 0;
    // Tested before is_number_integer, which is also true for unsigned values. A version of
    // 9223372036854775808 is one above the signed maximum and would turn negative in the cast, so
    // it gives 0 instead.
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 0;
        return static_cast<std::int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<std::int64_t>();
    return 0;
}

std::vector<std::string> keep_assignments_with_status(const Json& results,
                                                      std::string_view status) {
    std::vector<std::string> out;
    if (!results.is_object()) return out;
    // Json keeps its members sorted by key, so this walk is in ascending key order.
    for (const auto& [number, entry] : results.items()) {
        if (!entry.is_object()) continue;
        const auto s = entry.find("status");
        // The type test has to precede get_ref, which throws when the value is not a string.
        if (s != entry.end() && s->is_string() && s->get_ref<const std::string&>() == status) {
            out.push_back(number);
        }
    }
    return out;
}

}  // namespace quorvel::qvapi
