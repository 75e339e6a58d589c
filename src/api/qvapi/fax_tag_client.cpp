/*
 * Posts a batch of fax tags in one request and sorts the outcome three ways: a JSON reply is read
 * into a result, a status answer becomes a result with an error text, and any other failure is
 * returned as the error.
 */
#include "api/qvapi/fax_tag_client.h"

#include <fmt/format.h>

#include "http/http_middleware.h"

namespace quorvel::qvapi {

tl::expected<TagFaxResult, ApiError> tag_faxes(const std::shared_ptr<HttpMiddleware>& http,
                                               const std::vector<FaxTag>& tags) {
    Json list = Json::array();
    for (const auto& tag : tags) list.push_back(fax_tag_json(tag));
    auto spec =
        RequestSpec::with_json(qvapi_post(http, kTagWritePath), Json{{"tags", std::move(list)}});
    if (!spec) return tl::unexpected(api_error_from_http(std::move(spec.error())));
    auto reply = send_for_json(std::move(*spec));
    if (reply) return tag_fax_result_from_reply(*reply);
    if (reply.error().kind == HttpError::Kind::HttpStatus) {
        // The expected holds a value here although the write failed, so callers must look at ok
        // too.
        return TagFaxResult{false, 0,
                            fmt::format("HTTP {}: {}", reply.error().status, reply.error().body)};
    }
    return tl::unexpected(api_error_from_http(std::move(reply.error())));
}

}  // namespace quorvel::qvapi
