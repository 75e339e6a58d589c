#include "auth/auth_state.h"

#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "common/base64.h"
#include "common/log.h"
#include "common/time_format.h"
#include "config/config_store.h"
#include "config/number_list.h"
#include "platform/host_name.h"
#include "platform/known_folders.h"

namespace quorvel {

namespace {

constexpr std::string_view kTarget = "quorvel::auth";

// Joins several lambdas into one callable, so std::visit picks the one matching the active
// alternative. A lifecycle type added to the variant without a lambda in each visit stops the
// build.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// The switch has no default, so a compiler that checks enum switches can point out a new
// enumerator. The return after it covers values outside the enumeration.
std::string_view wire_name(RefreshKind k) {
    switch (k) {
        case RefreshKind::Jwt:
            return "jwt";
        case RefreshKind::Bearer:
            return "bearer";
        case RefreshKind::Both:
            return "both";
    }
    return "both";
}

std::string_view debug_name(RefreshKind k) {
    switch (k) {
        case RefreshKind::Jwt:
            return "Jwt";
        case RefreshKind::Bearer:
            return "Bearer";
        case RefreshKind::Both:
            return "Both";
    }
    return "Both";
}

std::string_view wire_name(AuthFailReason r) {
    switch (r) {
        case AuthFailReason::AuthTokenRevoked:
            return "auth_token_revoked";
        case AuthFailReason::JwtExpiredReinitFailed:
            return "jwt_expired_reinit_failed";
        case AuthFailReason::BearerRefreshFailed:
            return "bearer_refresh_failed";
        case AuthFailReason::NetworkUnreachable:
            return "network_unreachable";
        case AuthFailReason::QvapiDown:
            return "qvapi_down";
        case AuthFailReason::Unknown:
            return "unknown";
    }
    return "unknown";
}

std::string_view debug_name(AuthFailReason r) {
    switch (r) {
        case AuthFailReason::AuthTokenRevoked:
            return "AuthTokenRevoked";
        case AuthFailReason::JwtExpiredReinitFailed:
            return "JwtExpiredReinitFailed";
        case AuthFailReason::BearerRefreshFailed:
            return "BearerRefreshFailed";
        case AuthFailReason::NetworkUnreachable:
            return "NetworkUnreachable";
        case AuthFailReason::QvapiDown:
            return "QvapiDown";
        case AuthFailReason::Unknown:
            return "Unknown";
    }
    return "Unknown";
}

std::string_view state_name(const AuthLifecycle& l) {
    return std::visit(
        Overloaded{
            [](const LifecycleUninitialized&) { return std::string_view("uninitialized"); },
            [](const LifecycleAuthenticating&) { return std::string_view("authenticating"); },
            [](const LifecycleAuthenticated&) { return std::string_view("authenticated"); },
            [](const LifecycleRefreshing&) { return std::string_view("refreshing"); },
            [](const LifecycleFailed&) { return std::string_view("failed"); },
        },
        l);
}

OrderedJson lifecycle_json(const AuthLifecycle& l) {
    OrderedJson j;
    j["state"] = state_name(l);
    // Only these two states carry data; the others produce just the "state" key.
    if (const auto* r = std::get_if<LifecycleRefreshing>(&l)) {
        j["kind"] = wire_name(r->kind);
    } else if (const auto* f = std::get_if<LifecycleFailed>(&l)) {
        j["reason"] = wire_name(f->reason);
        j["since"] = format_rfc3339(f->since);
        j["retries"] = f->retries;
    }
    return j;
}

std::string lifecycle_debug(const AuthLifecycle& l) {
    return std::visit(
        Overloaded{
            [](const LifecycleUninitialized&) { return std::string("Uninitialized"); },
            [](const LifecycleAuthenticating&) { return std::string("Authenticating"); },
            [](const LifecycleAuthenticated&) { return std::string("Authenticated"); },
            [](const LifecycleRefreshing& r) {
                // Doubled braces are fmt's escape for literal ones, giving "Refreshing { kind:
                // Both }".
                return fmt::format("Refreshing {{ kind: {} }}", debug_name(r.kind));
            },
            [](const LifecycleFailed& f) {
                return fmt::format("Failed {{ reason: {}, since: {}, retries: {} }}",
                                   debug_name(f.reason), format_rfc3339(f.since), f.retries);
            },
        },
        l);
}

// Decides from the failure reason, and for some reasons the retry count, whether waiting is
// pointless without the user. States other than failed never ask for the user. The result goes
// into the auth_state_changed event.
bool user_action_required(const AuthLifecycle& l) {
    const auto* f = std::get_if<LifecycleFailed>(&l);
    if (f == nullptr) return false;
    switch (f->reason) {
        case AuthFailReason::AuthTokenRevoked:
            return true;
        case AuthFailReason::JwtExpiredReinitFailed:
        case AuthFailReason::BearerRefreshFailed:
        case AuthFailReason::Unknown:
            // These causes may pass by themselves, so the first attempts stay quiet: 2 retries
            // give false, 3 give true.
            return f->retries >= 3;
        case AuthFailReason::NetworkUnreachable:
        case AuthFailReason::QvapiDown:
            // An unreachable network or a service that is down is nothing new credentials would
            // cure, so the retry count does not matter.
            return false;
    }
    return false;
}

std::string auth_error_message(const AuthError& e) {
    using K = AuthError::Kind;
    switch (e.kind) {
        case K::Request:
            return fmt::format("HTTP request failed: {}", e.detail);
        case K::Middleware:
            return fmt::format("HTTP middleware error: {}", e.detail);
        case K::InitFailed:
            return fmt::format("/init failed: {}", e.detail);
        case K::BearerFailed:
            return fmt::format("/bearer failed: {}", e.detail);
        case K::NoJwt:
            return "no JWT token in state (user must authenticate)";
        case K::JwtDecode:
            return fmt::format("JWT decode failed: {}", e.detail);
        case K::JwtExpiredReinitFailed:
            return fmt::format("JWT expired and reinitialization failed: {}", e.detail);
        case K::CredentialsMissing:
            return "credentials missing; user must re-authenticate in Settings";
        case K::ConfigPersist:
            return fmt::format("config persist failed: {}", e.detail);
        case K::InvalidResponse:
            return fmt::format("invalid response shape: {}", e.detail);
        case K::Unconfigured:
            return e.detail;
    }
    return e.detail;
}

// The status stays 0, as no HTTP answer is involved.
AuthError auth_error_from_config(const ConfigError& e) {
    return AuthError{AuthError::Kind::ConfigPersist, config_error_message(e)};
}

namespace {

// Empty text is treated as absent, so a blank entry never counts as a credential or token in the
// checks that only ask whether the optional is set.
std::optional<std::string> non_empty_text(const Json& v) {
    if (v.is_string() && !v.get_ref<const std::string&>().empty()) return v.get<std::string>();
    return std::nullopt;
}

// Used for the timestamps, which keep whatever text is stored. The expiry is interpreted later, in
// tokens_need_refresh.
std::optional<std::string> any_text(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    return std::nullopt;
}

}  // namespace

// Builds a fresh state without touching a shared one, so no lock is needed and no event is sent.
// app_handle stays null here.
AuthState load_auth_state(const ConfigStore& global) {
    AuthState s;
    s.fax_user = non_empty_text(global.get("Account", "fax_user"));
    s.authentication_token = non_empty_text(global.get("Account", "authentication_token"));
    s.domain_uuid = non_empty_text(global.get("Account", "domain_uuid"));
    const Json validation = global.get("Account", "validation_status", false);
    // Only a stored boolean true counts; the text "true" gives false.
    s.validation_status = validation.is_boolean() && validation.get<bool>();
    s.jwt_token = non_empty_text(global.get("Token", "jwt_token"));
    s.bearer_token = non_empty_text(global.get("Token", "bearer_token"));
    s.bearer_token_retrieved = any_text(global.get("Token", "bearer_token_retrieved"));
    s.bearer_token_expires_at = any_text(global.get("Token", "bearer_token_expires_at"));
    s.all_fax_numbers = read_fax_number_list(global.get("Account", "all_fax_numbers"));
    // This tests presence, not validity: a session with an expired JWT or no bearer token still
    // starts as authenticated, and tokens_need_refresh reports what is due.
    if (s.fax_user && s.authentication_token && s.jwt_token) {
        s.lifecycle = LifecycleAuthenticated{};
    } else {
        s.lifecycle = LifecycleUninitialized{};
    }
    return s;
}

void transition_lifecycle(SharedAuthState& auth, AuthLifecycle next, std::string_view reason) {
    AuthState& s = auth.state;
    // Equality includes the fields of a state. Refreshing Both to Refreshing Bearer is therefore a
    // change, as is the same failure with a higher retry count.
    if (s.lifecycle == next) return;
    // The new lifecycle is in place before anything is logged or emitted, and the old one is kept
    // for the "from" text. `next` is moved from here, so the code below reads s.lifecycle instead.
    AuthLifecycle old = std::exchange(s.lifecycle, std::move(next));
    const bool action = user_action_required(s.lifecycle);
    const std::string from = lifecycle_debug(old);
    log::info(kTarget, "auth lifecycle: {} → {} ({})", from, lifecycle_debug(s.lifecycle), reason);
    // Without a sink the change still stands and has been logged; only the event is left out.
    if (!s.app_handle) return;
    OrderedJson payload;
    payload["from"] = from;
    payload["to"] = lifecycle_json(s.lifecycle);
    payload["reason"] = reason;
    // This is the moment of the change. A failure's own start time is the separate "since" inside
    // "to".
    payload["since"] = format_rfc3339(auth.clock->now(), UtcOffsetStyle::PlusZero);
    payload["user_action_required"] = action;
    // The sink only queues the event, so emitting under the caller's write lock keeps the page's
    // view of the changes in the order they were made without waiting on the page.
    if (auto sent = s.app_handle->emit("auth_state_changed", payload); !sent) {
        // A failed emission does not undo the transition, and the caller is not told.
        log::debug(kTarget, "emit auth_state_changed failed: {}", sent.error());
    }
}

// Decodes the middle section of the token and subtracts the clock's time from its "exp" claim. The
// header and signature are not examined. The result is negative once the token has expired: exp
// 1000 at time 1060 gives -60. An error means that no time could be read, which the callers treat
// as due or expired.
tl::expected<std::int64_t, AuthError> jwt_seconds_to_expiry(std::string_view jwt,
                                                            const Clock& clock) {
    auto fail = [](std::string detail) {
        return tl::unexpected(AuthError{AuthError::Kind::JwtDecode, std::move(detail)});
    };
    const auto dot = jwt.find('.');
    if (dot == std::string_view::npos) return fail("not a JWT");
    std::string_view payload = jwt.substr(dot + 1);
    // "a.b.c" yields "b". A token with only one dot is read as well, its payload running to the
    // end.
    if (const auto next = payload.find('.'); next != std::string_view::npos) {
        payload = payload.substr(0, next);
    }
    auto bytes = base64url_decode_nopad(payload);
    if (!bytes) return fail(fmt::format("base64: {}", bytes.error()));
    Json claims;
    try {
        claims = Json::parse(*bytes);
    } catch (const Json::exception& e) {
        return fail(fmt::format("json: {}", e.what()));
    }
    if (!claims.is_object()) return fail("no exp claim");
    const auto exp = claims.find("exp");
    if (exp == claims.end() || !exp->is_number_integer()) return fail("no exp claim");
    // An unsigned value above the signed 64-bit maximum would turn negative in the conversion
    // below and pass for a long expired token, so it is refused first.
    if (exp->is_number_unsigned() &&
        exp->get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return fail("no exp claim");
    }
    const std::int64_t exp_s = exp->get<std::int64_t>();
    const std::int64_t now_s =
        std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
    std::int64_t left = 0;
    // An extreme "exp" can overflow the subtraction. The result then stops at the limit on the
    // side of exp's sign: the smallest 64-bit value minus a positive time stays at the minimum and
    // still reads as expired.
    if (__builtin_sub_overflow(exp_s, now_s, &left)) {
        left = exp_s < 0 ? std::numeric_limits<std::int64_t>::min()
                         : std::numeric_limits<std::int64_t>::max();
    }
    return left;
}

// Judges both tokens under one shared lock, so they come from the same moment of the cache. It
// only reports; starting a refresh is up to the caller.
RefreshNeeds tokens_need_refresh(const SharedAuthState& auth) {
    std::shared_lock guard(auth.lock);
    const AuthState& s = auth.state;
    RefreshNeeds needs{};
    if (!s.jwt_token) {
        needs.jwt_needs = true;
    } else {
        auto left = jwt_seconds_to_expiry(*s.jwt_token, *auth.clock);
        // A JWT is due when less than a day is left, and also when it cannot be read. 86,399
        // seconds left is due, 86,400 is not.
        needs.jwt_needs = !left || *left < 86'400;
    }
    std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> expires;
    if (s.bearer_token_expires_at) expires = parse_rfc3339(*s.bearer_token_expires_at);
    if (expires) {
        const auto left =
            std::chrono::duration_cast<std::chrono::seconds>(*expires - auth.clock->now());
        // The cast drops fractions, so 3,599.9 seconds left counts as 3,599 and is due, while
        // exactly one hour is not.
        needs.bearer_needs = left.count() < 3'600;
    } else {
        // Without a readable expiry there is nothing to measure, so a bearer token that is present
        // is left alone and only a missing one is due.
        needs.bearer_needs = !s.bearer_token.has_value();
    }
    return needs;
}

std::string auth_device_id() {
    if (auto v = env_text("COMPUTERNAME")) return *v;
    if (auto v = env_text("USERDOMAIN")) return *v;
    // Windows always has COMPUTERNAME; elsewhere the host name is the machine's name.
    return machine_host_name().value_or("UNKNOWN-DEVICE");
}

}  // namespace quorvel
