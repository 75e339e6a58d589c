#pragma once
// The shared authenticated HTTP layer: one libcurl client, the tokens it is given (`TokenSource`),
// the "Global" store and the one-permit refresh lock that serialises every token refresh.
//
// Every request of the core is a `RequestSpec` (http/request_spec.h) sent with one of:
//   send_authorized  — the answer, whatever its status (a 401 is refreshed once when asked to);
//   send_for_json    — the 2xx body as JSON, any other status as HttpError::HttpStatus;
//   send_for_bytes   — the 2xx body as bytes, likewise.
// They block the calling thread (run them on the core's blocking pool, never on the GTK thread or
// a task thread):
//   - the Authorization header is built from `Options::tokens` for every attempt;
//   - transport failures are tried up to 3 times, 250 ms then 500 ms apart (through the injected
//     Sleeper), with a warn line and a `network_error` event before each wait;
//   - HTTP statuses are never retried;
//   - with `refresh_on_401`, an HTTP 401 takes `refresh_lock`, runs the token refresher once and
//     resends once; a refresh failure or a second 401 emits `auth_failed`.
// Only http to loopback hosts and https are accepted (checked before anything is sent);
// certificates are verified and redirects are not followed.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "common/clock.h"
#include "common/event_sink.h"
#include "http/http_error.h"
#include "http/request_spec.h"

namespace quorvel {

class ConfigStore;
class CurlClient;
struct SharedAuthState;
struct WireRequest;

class HttpMiddleware : public std::enable_shared_from_this<HttpMiddleware> {
  public:
    // Renews the tokens after an HTTP 401; the error is the refresh's own text. Called with
    // `refresh_lock` held. The requests it sends must not refresh on 401 themselves.
    using TokenRefresher = std::function<tl::expected<void, std::string>(HttpMiddleware&)>;
    // The token an Authorization header of `mode` carries (never called with None); nullopt or
    // empty when there is none.
    using TokenSource = std::function<std::optional<std::string>(AuthMode mode)>;

    // The account session supplies both (auth/session_http.h); this layer knows no tokens.
    struct Options {
        std::shared_ptr<const Clock> clock = SystemClock::shared();
        std::shared_ptr<Sleeper> sleeper = SystemClock::shared();
        std::chrono::milliseconds request_timeout{15000};
        TokenRefresher refresher;  // empty: a 401 cannot be refreshed
        TokenSource tokens;        // empty: no request can be authorised
    };

    // Fails with libcurl's text when the client cannot be built.
    static tl::expected<std::shared_ptr<HttpMiddleware>, std::string> create(
        std::shared_ptr<SharedAuthState> auth, std::shared_ptr<ConfigStore> global,
        Options options);
    static tl::expected<std::shared_ptr<HttpMiddleware>, std::string> create(
        std::shared_ptr<SharedAuthState> auth, std::shared_ptr<ConfigStore> global) {
        return create(std::move(auth), std::move(global), Options{});
    }
    ~HttpMiddleware();

    // Events raised before the handle is set are dropped; a second call replaces the handle.
    void set_app_handle(std::shared_ptr<EventSink> app);
    std::shared_ptr<EventSink> app_handle() const;

    const std::shared_ptr<SharedAuthState>& auth() const { return auth_; }
    const std::shared_ptr<ConfigStore>& global() const { return global_; }
    const Options& options() const { return options_; }

    // The account backend's and the fax service's base URLs (config/service_settings.h), read
    // afresh for every call so a changed setting applies to the next request.
    std::string qvapi_base_url() const;
    std::string fax_api_base_url() const;
    // Why `url`, an address on one of the two services, may not be asked at all (an unreadable
    // "Global" file, or an address nobody configured); nothing when it may.
    std::optional<std::string> service_refusal(std::string_view url) const;

    // One permit: held while tokens are refreshed, never while waiting on the page. Taken by
    // send_authorized on 401, by the token refresh daemon and by refresh_tokens_locked.
    std::timed_mutex& refresh_lock() { return refresh_lock_; }

    // Serialises session initialisations, so two of them never interleave their store writes.
    std::mutex& session_lock() { return session_lock_; }

    // Runs the configured refresher (with `refresh_lock` already held by the caller).
    tl::expected<void, std::string> run_refresher();

    // The events of this layer; never fail (a failed emit is logged at debug level).
    void emit_network_error(const std::string& url, std::uint32_t attempt,
                            const std::string& error);
    void emit_auth_failed(const std::string& url, const std::string& reason);

    // One exchange on the wire (no retries, no token handling): used by send_with_retry.
    tl::expected<HttpResponse, std::string> perform(const WireRequest& request);

  private:
    HttpMiddleware(std::shared_ptr<SharedAuthState> auth, std::shared_ptr<ConfigStore> global,
                   Options options, std::unique_ptr<CurlClient> client);

    std::unique_ptr<CurlClient> client_;
    std::shared_ptr<SharedAuthState> auth_;
    std::shared_ptr<ConfigStore> global_;
    Options options_;
    mutable std::mutex app_lock_;
    std::shared_ptr<EventSink> app_;
    std::timed_mutex refresh_lock_;
    std::mutex session_lock_;
};

// "Authorization: Bearer <token>" for Jwt and Bearer (nullopt for None), from the injected token
// source; AuthUnavailable "no JWT token" / "no SkySwitch bearer token" when the token
// is missing or empty.
tl::expected<std::optional<std::pair<std::string, std::string>>, HttpError> auth_header(
    const HttpMiddleware& http, AuthMode mode);

// Up to three attempts on transport failures; any answer ends it. Used by send_authorized.
tl::expected<HttpResponse, HttpError> send_with_retry(RequestSpec& spec);

// The answer of the final attempt; a 401 is never returned when `refresh_on_401` was set.
tl::expected<HttpResponse, HttpError> send_authorized(RequestSpec spec);

// send_authorized, then the 2xx body; any other status is HttpStatus {status, body text}; an
// unreadable (or, for JSON, unparsable) 2xx body is Network.
tl::expected<Bytes, HttpError> send_for_bytes(RequestSpec spec);
tl::expected<Json, HttpError> send_for_json(RequestSpec spec);

}  // namespace quorvel
