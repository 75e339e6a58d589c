#include "http/http_error.h"

#include <fmt/format.h>

namespace quorvel {

std::string http_error_message(const HttpError& e) {
    switch (e.kind) {
        case HttpError::Kind::Network:
            return fmt::format("network: {}", e.detail);
        case HttpError::Kind::HttpStatus:
            return fmt::format("HTTP {}: {}", e.status, e.body);
        case HttpError::Kind::AuthUnavailable:
            return fmt::format("auth unavailable: {}", e.detail);
        case HttpError::Kind::RefreshFailed:
            return fmt::format("auth refresh failed: {}", e.detail);
        case HttpError::Kind::InvalidResponse:
            return fmt::format("invalid response shape: {}", e.detail);
        case HttpError::Kind::NotRetryable:
            return fmt::format("request body not retryable: {}", e.detail);
        case HttpError::Kind::Unconfigured:
            return e.detail;
    }
    return e.detail;
}

}  // namespace quorvel
