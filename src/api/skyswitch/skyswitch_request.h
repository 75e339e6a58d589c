#pragma once
// The fax service's request convention: the account's bearer token (added by the HTTP layer),
// one token refresh and resend on HTTP 401, 15 seconds, no extra headers.
#include <chrono>
#include <memory>
#include <string>

#include "http/http_middleware.h"
#include "http/request_spec.h"

namespace quorvel::skyswitch {

inline RequestSpec skyswitch_get(const std::shared_ptr<HttpMiddleware>& http, std::string url) {
    RequestSpec spec;
    spec.url = std::move(url);
    spec.method = HttpMethod::Get;
    spec.middleware = http;
    spec.refresh_on_401 = true;
    spec.auth = AuthMode::Bearer;
    spec.timeout = std::chrono::seconds(15);
    return spec;
}

// One upload: never refreshed on 401 and never resent, so a fax is not sent twice.
inline RequestSpec skyswitch_upload(const std::shared_ptr<HttpMiddleware>& http, std::string url,
                                    MultipartForm form) {
    RequestSpec spec;
    spec.url = std::move(url);
    spec.method = HttpMethod::Post;
    spec.middleware = http;
    spec.refresh_on_401 = false;
    spec.auth = AuthMode::Bearer;
    spec.timeout = std::chrono::seconds(120);
    spec.body = RequestBody::multipart(std::move(form));
    return spec;
}

}  // namespace quorvel::skyswitch
