#include <fmt/format.h>

#include "api/api_error.h"
#include "http/http_error.h"

namespace quorvel {

ApiError api_error_from_http(HttpError e) {
    switch (e.kind) {
        case HttpError::Kind::Network:
            return ApiError::http(std::move(e.detail));
        case HttpError::Kind::HttpStatus:
            return ApiError::http_status(e.status, std::move(e.body));
        case HttpError::Kind::AuthUnavailable:
            // Case-sensitive and in this order: the layer's reasons name "bearer" and "JWT".
            if (e.detail.find("bearer") != std::string::npos) return ApiError::no_bearer_token();
            if (e.detail.find("JWT") != std::string::npos) return ApiError::no_jwt_token();
            return ApiError::unexpected(fmt::format("auth unavailable: {}", e.detail));
        case HttpError::Kind::RefreshFailed:
            return ApiError::unexpected(fmt::format("refresh failed: {}", e.detail));
        case HttpError::Kind::InvalidResponse:
            return ApiError::unexpected(std::move(e.detail));
        case HttpError::Kind::NotRetryable:
            return ApiError::unexpected(fmt::format("not retryable: {}", e.detail));
        case HttpError::Kind::Unconfigured:
            return ApiError::unexpected(std::move(e.detail));
    }
    return ApiError::unexpected(std::move(e.detail));
}

}  // namespace quorvel
