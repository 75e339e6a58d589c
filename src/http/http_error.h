#pragma once
// The HTTP layer's error: what went wrong with one request, with the fixed texts callers pass on.
#include <cstdint>
#include <string>

namespace quorvel {

struct HttpError {
    enum class Kind {
        Network,          // the client's transport error (connection, TLS, time-out, bad URL, body)
        HttpStatus,       // an answer outside 2xx where the caller wanted a 2xx body
        AuthUnavailable,  // the token the request needs is not held; nothing was sent
        RefreshFailed,    // an HTTP 401 led to a token refresh, and the refresh failed
        InvalidResponse,  // a value could not be serialised or a reply had the wrong shape
        NotRetryable,     // the request's body cannot be sent again
        Unconfigured,     // the service's address is not known (detail: the plain text saying
                          // why); nothing was sent
    };
    Kind kind;
    std::string detail;        // the payload text of every kind but HttpStatus
    std::uint16_t status = 0;  // HttpStatus only
    std::string body;          // HttpStatus only: the answer's body as text

    static HttpError network(std::string text) { return {Kind::Network, std::move(text)}; }
    static HttpError http_status(std::uint16_t status, std::string body) {
        return {Kind::HttpStatus, {}, status, std::move(body)};
    }
    static HttpError auth_unavailable(std::string reason) {
        return {Kind::AuthUnavailable, std::move(reason)};
    }
    static HttpError refresh_failed(std::string text) {
        return {Kind::RefreshFailed, std::move(text)};
    }
    static HttpError invalid_response(std::string text) {
        return {Kind::InvalidResponse, std::move(text)};
    }
    static HttpError not_retryable(std::string text) {
        return {Kind::NotRetryable, std::move(text)};
    }
    static HttpError unconfigured(std::string text) {
        return {Kind::Unconfigured, std::move(text)};
    }
};

// "network: {}", "HTTP {}: {}", "auth unavailable: {}", "auth refresh failed: {}",
// "invalid response shape: {}", "request body not retryable: {}", and Unconfigured's text as it
// stands.
std::string http_error_message(const HttpError& e);

// The two reasons of AuthUnavailable; the fax client tells them apart by "JWT" and "bearer".
inline constexpr const char* kNoJwtToken = "no JWT token";
inline constexpr const char* kNoBearerToken = "no SkySwitch bearer token";

}  // namespace quorvel
