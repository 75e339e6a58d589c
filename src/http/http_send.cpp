// Sending a RequestSpec: the Authorization header, the retries on transport failures and the one
// refresh-and-resend on HTTP 401.
#include <array>
#include <mutex>

#include "common/log.h"
#include "common/service_urls.h"
#include "http/curl_client.h"
#include "http/http_middleware.h"

namespace quorvel {

namespace {

constexpr const char* kLog = "quorvel::http";
constexpr std::uint32_t kMaxAttempts = 3;
constexpr std::chrono::milliseconds kFirstBackoff{250};

// Turns a RequestSpec into one attempt. The multipart form, if any, moves into the attempt.
tl::expected<WireRequest, HttpError> build_attempt(RequestSpec& spec) {
    WireRequest wire;
    wire.method = spec.method;
    wire.url = spec.url;
    wire.timeout = spec.timeout;
    // Authorization goes first, and a failure here returns before the body is touched, so a
    // multipart form stays in the spec. The token is asked for again on every attempt, which is
    // how the resend after a refresh picks up the new one.
    auto header = auth_header(*spec.middleware, spec.auth);
    if (!header) return tl::unexpected(header.error());
    if (*header) wire.headers.push_back(std::move(**header));
    for (const auto& h : spec.headers) wire.headers.push_back(h);
    // A value the serialiser refuses becomes InvalidResponse instead of an exception. An empty
    // body matches no branch and sets neither raw_body nor form.
    if (const Json* j = spec.body.json_value()) {
        try {
            wire.raw_body.emplace("application/json", j->dump());
        } catch (const std::exception& e) {
            return tl::unexpected(HttpError::invalid_response(e.what()));
        }
    } else if (const auto* b = spec.body.bytes_value()) {
        wire.raw_body.emplace(b->content_type, std::string(b->data.begin(), b->data.end()));
    } else if (spec.body.is_multipart()) {
        // Taking the form leaves the body marked multipart, so a second attempt finds nothing and
        // stops here rather than posting without its parts.
        wire.form = spec.body.take_multipart();
        if (!wire.form) {
            return tl::unexpected(HttpError::not_retryable("multipart body was already sent"));
        }
    }
    return wire;
}

// When the body could not be read, text() is empty and the error still carries the status.
HttpError status_error(const HttpResponse& r) {
    return HttpError::http_status(r.status, r.text());
}

}  // namespace

tl::expected<std::optional<std::pair<std::string, std::string>>, HttpError> auth_header(
    const HttpMiddleware& http, AuthMode mode) {
    using Header = std::optional<std::pair<std::string, std::string>>;
    if (mode == AuthMode::None) return Header{};
    const char* missing = mode == AuthMode::Jwt ? kNoJwtToken : kNoBearerToken;
    const auto& tokens = http.options().tokens;
    // Calling an empty std::function would throw, so a missing source is reported just like a
    // missing token.
    if (!tokens) return tl::unexpected(HttpError::auth_unavailable(missing));
    const std::optional<std::string> token = tokens(mode);
    if (!token || token->empty()) return tl::unexpected(HttpError::auth_unavailable(missing));
    return Header{std::pair<std::string, std::string>("Authorization", "Bearer " + *token)};
}

tl::expected<HttpResponse, HttpError> send_with_retry(RequestSpec& spec) {
    if (!spec.middleware) return tl::unexpected(HttpError::network("no HTTP client"));
    HttpMiddleware& http = *spec.middleware;
    // Nothing goes to an address nobody configured, or that the unreadable settings may name.
    if (auto refused = http.service_refusal(spec.url)) {
        return tl::unexpected(HttpError::unconfigured(std::move(*refused)));
    }
    // A bad scheme is a setting to fix, not a passing fault: refuse it before anything is sent.
    if (auto allowed = check_service_url(spec.url); !allowed) {
        return tl::unexpected(HttpError::network(allowed.error()));
    }
    const bool multipart = spec.body.is_multipart();
    for (std::uint32_t attempt = 1;; ++attempt) {
        auto wire = build_attempt(spec);
        if (!wire) return tl::unexpected(wire.error());
        auto answer = http.perform(*wire);
        if (answer) return std::move(*answer);
        if (attempt >= kMaxAttempts) return tl::unexpected(HttpError::network(answer.error()));

        const auto backoff = kFirstBackoff * (1u << (attempt - 1));
        log::warn(kLog, "network error on {} (attempt {}/{}): {} — backing off {}ms", spec.url,
                  attempt, kMaxAttempts, answer.error(), backoff.count());
        http.emit_network_error(spec.url, attempt, answer.error());
        http.options().sleeper->sleep_for(backoff);
        if (multipart) {
            return tl::unexpected(
                HttpError::not_retryable("multipart body cannot be retried after network error"));
        }
    }
}

tl::expected<HttpResponse, HttpError> send_authorized(RequestSpec spec) {
    auto first = send_with_retry(spec);
    if (!first) return first;
    if (first->status != 401 || !spec.refresh_on_401) return first;
    // The first send used up the form, so nothing is left to resend. The 401 becomes an HttpStatus
    // error with no refresh and no auth_failed event.
    if (spec.body.is_multipart()) return tl::unexpected(status_error(*first));

    HttpMiddleware& http = *spec.middleware;
    log::info(kLog, "HTTP 401 on {} — refreshing tokens and retrying once", spec.url);
    // A request without a token has nothing to renew and is resent as it is.
    if (spec.auth != AuthMode::None) {
        tl::expected<void, std::string> refreshed;
        {
            // The permit covers just the refresher; the event and the resend come after its
            // release, so other refreshes need not wait for them.
            std::lock_guard permit(http.refresh_lock());
            refreshed = http.run_refresher();
        }
        if (!refreshed) {
            const HttpError failure = HttpError::refresh_failed(refreshed.error());
            http.emit_auth_failed(spec.url, http_error_message(failure));
            return tl::unexpected(failure);
        }
    }
    // The resend has three attempts of its own, so one call can reach the wire six times. A
    // transport failure or another status, say 500, is returned unchanged.
    auto second = send_with_retry(spec);
    if (!second || second->status != 401) return second;
    http.emit_auth_failed(spec.url, "401 after refresh");
    return tl::unexpected(status_error(*second));
}

tl::expected<Bytes, HttpError> send_for_bytes(RequestSpec spec) {
    auto answer = send_authorized(std::move(spec));
    if (!answer) return tl::unexpected(answer.error());
    if (!answer->ok()) return tl::unexpected(status_error(*answer));
    return answer->bytes();
}

tl::expected<Json, HttpError> send_for_json(RequestSpec spec) {
    auto answer = send_authorized(std::move(spec));
    if (!answer) return tl::unexpected(answer.error());
    if (!answer->ok()) return tl::unexpected(status_error(*answer));
    return answer->json();
}

}  // namespace quorvel
