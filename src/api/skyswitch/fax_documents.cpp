/*
 * Fetches a fax's PDF or thumbnail and returns it as base64 text. Both fetches follow the same
 * path: read the credentials, choose a URL, send a GET and encode the bytes. A URL given by the
 * caller wins over one built from the fax user and fax id, but must pass the origin check first.
 * They differ in failure: the PDF call reports what went wrong, the thumbnail call returns an
 * empty result.
 */
#include "api/skyswitch/fax_documents.h"

#include <fmt/format.h>

#include "api/api_credentials.h"
#include "api/skyswitch/fax_urls.h"
#include "api/skyswitch/skyswitch_request.h"
#include "common/base64.h"
#include "common/log.h"
#include "state/app_state.h"

namespace quorvel::skyswitch {

namespace {

constexpr std::string_view kLog = "quorvel::fax_api";

// The encoder takes character data, so the bytes are viewed as chars without a copy; the view
// lasts only for this call.
std::string base64_of(const Bytes& bytes) {
    return base64_encode(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

OrderedJson fax_pdf_result_json(const FaxPdfResult& r) {
    OrderedJson j = OrderedJson::object();
    j["data"] = r.data;
    if (r.error) j["error"] = *r.error;
    return j;
}

OrderedJson fax_thumbnail_result_json(const FaxThumbnailResult& r) {
    OrderedJson j = OrderedJson::object();
    j["thumbnail"] = r.thumbnail ? OrderedJson(*r.thumbnail) : OrderedJson(nullptr);
    return j;
}

tl::expected<FaxPdfResult, ApiError> get_fax_pdf(const AppState& state, const std::string& fax_id,
                                                 const std::optional<std::string>& pdf_url) {
    const ApiCredentials creds = read_api_credentials(*state.auth);
    const std::string base = state.http->fax_api_base_url();
    std::string url;
    if (pdf_url && !pdf_url->empty()) {
        // A refused URL ends the call even when fax_id could have served to build one. This check
        // must stay ahead of the request.
        if (!same_origin(*pdf_url, base)) {
            log::warn(kLog, "get_fax_pdf: refused a pdf_url outside the fax service");
            return FaxPdfResult{"", kOffOriginUrl};
        }
        url = *pdf_url;
    } else if (!creds.fax_user) {
        // Needed only when the URL has to be built, so a given pdf_url works without a fax user.
        // Tested before fax_id: with both missing, the caller gets this error and not the in-band
        // text.
        return tl::unexpected(ApiError::no_fax_user());
    } else if (fax_id.empty()) {
        return FaxPdfResult{"", "No fax_id or user"};
    } else {
        url = fax_pdf_url(base, *creds.fax_user, fax_id);
    }
    auto body = send_for_bytes(skyswitch_get(state.http, std::move(url)));
    if (body) return FaxPdfResult{base64_of(*body), std::nullopt};
    if (body.error().kind == HttpError::Kind::HttpStatus) {
        return FaxPdfResult{"", fmt::format("HTTP {}: {}", body.error().status, body.error().body)};
    }
    return tl::unexpected(api_error_from_http(std::move(body.error())));
}

FaxThumbnailResult get_fax_thumbnail(const AppState& state,
                                     const std::optional<std::string>& fax_id,
                                     const std::optional<std::string>& thumbnail_url) {
    const ApiCredentials creds = read_api_credentials(*state.auth);
    // Without a token the call ends before any request is made.
    if (!creds.bearer_token) return {};
    const std::string base = state.http->fax_api_base_url();
    std::string url;
    if (thumbnail_url && !thumbnail_url->empty()) {
        if (!same_origin(*thumbnail_url, base)) return {};
        // From here on neither the fax id nor the fax user is needed.
        url = *thumbnail_url;
    } else if (!fax_id || fax_id->empty() || !creds.fax_user) {
        return {};
    } else {
        url = fax_thumbnail_url(base, *creds.fax_user, *fax_id);
    }
    auto body = send_for_bytes(skyswitch_get(state.http, std::move(url)));
    // Status answers and transport errors end alike here, and the reason is dropped.
    if (!body) return {};
    return FaxThumbnailResult{base64_of(*body)};
}

}  // namespace quorvel::skyswitch
