#include "auth/bearer.h"

#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "auth/lifecycle_failures.h"
#include "auth/session_init.h"
#include "auth/vendor_credential.h"
#include "common/log.h"
#include "common/log_text.h"
#include "common/time_format.h"
#include "config/config_store.h"
#include "http/http_middleware.h"

namespace quorvel {

namespace {

constexpr const char* kLog = "quorvel::auth";

void move_lifecycle(SharedAuthState& auth, AuthLifecycle next, std::string_view why) {
    std::unique_lock guard(auth.lock);
    transition_lifecycle(auth, std::move(next), why);
}

// The choice decides how soon the user is asked to act: a 403 counts as revoked and asks at once,
// a 503 never does, and a 401 or, say, a 404 asks only from the third retry on.
AuthFailReason reason_for_bearer_status(std::uint16_t status) {
    if (status == 401) return AuthFailReason::JwtExpiredReinitFailed;
    if (status == 403) return AuthFailReason::AuthTokenRevoked;
    if (status >= 500 && status <= 599) return AuthFailReason::QvapiDown;
    return AuthFailReason::BearerRefreshFailed;
}

// POST "/bearer"; an answer outside 2xx becomes HttpStatus.
tl::expected<HttpResponse, HttpError> post_bearer(const std::shared_ptr<HttpMiddleware>& http) {
    RequestSpec spec = qvapi_post(http, "/bearer");
    // retrieve_skyswitch_token handles a 401 itself. A refresh started from within this request
    // would be a refresh inside a refresh.
    spec.refresh_on_401 = false;
    auto answer = send_authorized(std::move(spec));
    if (answer && !answer->ok()) {
        return tl::unexpected(HttpError::http_status(answer->status, answer->text()));
    }
    return answer;
}

tl::expected<BearerResponse, std::string> read_bearer(const HttpResponse& answer) {
    // The status can be fine while reading the body failed, so this is checked before parsing.
    if (answer.body_error) return tl::unexpected(*answer.body_error);
    Json j;
    try {
        j = Json::parse(answer.body);
    } catch (const std::exception& e) {
        return tl::unexpected(std::string(e.what()));
    }
    if (!j.is_object()) {
        return tl::unexpected(
            fmt::format("invalid type: {}, expected struct BearerResponse", j.type_name()));
    }
    BearerResponse r;
    // Both fields are checked before either is read, so the string conversions below cannot throw.
    for (const char* field : {"bearer_token", "expires_at"}) {
        auto it = j.find(field);
        if (it == j.end()) return tl::unexpected(fmt::format("missing field `{}`", field));
        if (!it->is_string()) {
            return tl::unexpected(
                fmt::format("{}: invalid type: {}, expected a string", field, it->type_name()));
        }
    }
    r.bearer_token = j["bearer_token"].get<std::string>();
    r.expires_at = j["expires_at"].get<std::string>();
    return r;
}

}  // namespace

// Copies the credentials under the shared lock and releases it before the init request.
// CredentialsMissing is kept apart from a failed init, because retrieve_skyswitch_token treats
// that case as needing the user.
tl::expected<void, AuthError> reinit_from_stored(SharedAuthState& auth, ConfigStore& global,
                                                 const std::shared_ptr<HttpMiddleware>& http) {
    std::optional<std::string> fax_user;
    std::optional<std::string> account_token;
    {
        std::shared_lock guard(auth.lock);
        fax_user = auth.state.fax_user;
        account_token = auth.state.authentication_token;
    }
    if (!fax_user || !account_token)
        return tl::unexpected(AuthError{AuthError::Kind::CredentialsMissing, {}});
    auto init = init_with_credentials(auth, global, http, *fax_user, *account_token);
    if (!init) {
        return tl::unexpected(
            AuthError{AuthError::Kind::JwtExpiredReinitFailed, auth_error_message(init.error())});
    }
    return {};
}

tl::expected<BearerResponse, AuthError> retrieve_skyswitch_token(
    SharedAuthState& auth, ConfigStore& global, const std::shared_ptr<HttpMiddleware>& http) {
    bool expired = false;
    {
        std::shared_lock guard(auth.lock);
        if (!auth.state.jwt_token) return tl::unexpected(AuthError{AuthError::Kind::NoJwt, {}});
        auto left = jwt_seconds_to_expiry(*auth.state.jwt_token, *auth.clock);
        expired = !left || *left <= 0;
    }
    move_lifecycle(auth, LifecycleRefreshing{expired ? RefreshKind::Both : RefreshKind::Bearer},
                   "retrieve_skyswitch_token");

    bool already_reinited = false;
    if (expired) {
        log::warn(kLog, "JWT token expired (local exp check); attempting reinitialization");
        if (auto re = reinit_from_stored(auth, global, http); !re) {
            if (re.error().kind == AuthError::Kind::CredentialsMissing) {
                // Nothing will renew a session without its account token: ask for the user.
                fail_lifecycle(auth, AuthFailReason::AuthTokenRevoked,
                               "retrieve_skyswitch_token: " + auth_error_message(re.error()));
            }
            return tl::unexpected(re.error());
        }
        move_lifecycle(auth, LifecycleRefreshing{RefreshKind::Bearer},
                       "init succeeded; refreshing bearer");
        already_reinited = true;
    }

    auto answer = post_bearer(http);
    if (!answer && answer.error().kind == HttpError::Kind::HttpStatus &&
        answer.error().status == 401 && !already_reinited) {
        log::warn(kLog,
                  "/bearer returned 401 with locally-valid JWT — forcing re-init (likely QVAPI "
                  "signing-key rotation or server-side scope change)");
        if (reinit_from_stored(auth, global, http)) {
            already_reinited = true;
            answer = post_bearer(http);
        }
    }
    if (!answer) {
        const HttpError& err = answer.error();
        if (err.kind == HttpError::Kind::HttpStatus) {
            log::error(kLog, "/bearer failed: HTTP {} - {} (already_reinited={})", err.status,
                       log_excerpt(err.body), already_reinited);
            fail_lifecycle(auth, reason_for_bearer_status(err.status),
                           fmt::format("/bearer HTTP {}{}", err.status,
                                       already_reinited ? " after forced re-init" : ""));
            return tl::unexpected(AuthError{AuthError::Kind::BearerFailed,
                                            fmt::format("HTTP {}: {}", err.status, err.body),
                                            err.status});
        }
        const std::string text = http_error_message(err);
        fail_lifecycle(auth,
                       err.kind == HttpError::Kind::Network ? AuthFailReason::NetworkUnreachable
                                                            : AuthFailReason::BearerRefreshFailed,
                       "/bearer network error: " + text);
        return tl::unexpected(AuthError{err.kind == HttpError::Kind::Unconfigured
                                            ? AuthError::Kind::Unconfigured
                                            : AuthError::Kind::Middleware,
                                        text});
    }

    auto bearer = read_bearer(*answer);
    std::optional<AuthError> shape_error;
    if (!bearer) {
        shape_error = AuthError{AuthError::Kind::InvalidResponse, "/bearer: " + bearer.error()};
    } else if (bearer->bearer_token.empty()) {
        shape_error = AuthError{AuthError::Kind::InvalidResponse, "/bearer: empty token"};
    }
    if (shape_error) {
        // Not leaving the session in "refreshing": the daemon would never take it up again.
        fail_lifecycle(auth, AuthFailReason::BearerRefreshFailed,
                       log_excerpt(auth_error_message(*shape_error)));
        return tl::unexpected(*shape_error);
    }

    const std::string retrieved = format_rfc3339(auth.clock->now(), UtcOffsetStyle::PlusZero);
    global.set("Token", "bearer_token", bearer->bearer_token);
    global.set("Token", "bearer_token_expires_at", bearer->expires_at);
    global.set("Token", "bearer_token_retrieved", retrieved);
    if (auto saved = global.save(); !saved) {
        const AuthError err{AuthError::Kind::ConfigPersist, config_error_message(saved.error())};
        fail_lifecycle(auth, AuthFailReason::BearerRefreshFailed, auth_error_message(err));
        return tl::unexpected(err);
    }
    {
        std::unique_lock guard(auth.lock);
        auth.state.bearer_token = bearer->bearer_token;
        auth.state.bearer_token_expires_at = bearer->expires_at;
        auth.state.bearer_token_retrieved = retrieved;
    }
    log::info(kLog, "SkySwitch bearer token retrieved and applied");
    move_lifecycle(auth, LifecycleAuthenticated{}, "/bearer succeeded");

    refresh_liberty_vendor_credential(auth, global, http);
    return std::move(*bearer);
}

tl::expected<void, HttpError> refresh_tokens_locked(const std::shared_ptr<HttpMiddleware>& http) {
    // Held for the whole run, requests included. It is a different lock from auth.lock, so readers
    // of the cache are not blocked during the requests.
    std::lock_guard permit(http->refresh_lock());
    auto refreshed = retrieve_skyswitch_token(*http->auth(), *http->global(), http);
    if (!refreshed)
        return tl::unexpected(HttpError::refresh_failed(auth_error_message(refreshed.error())));
    return {};
}

}  // namespace quorvel
