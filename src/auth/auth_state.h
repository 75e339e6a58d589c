#pragma once
// The token cache: who the account is, its session token (JWT), the fax service's bearer token and
// where the session stands in its authentication lifecycle.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "common/clock.h"
#include "common/event_sink.h"
#include "common/json.h"

namespace quorvel {

class ConfigStore;

enum class RefreshKind { Jwt, Bearer, Both };

enum class AuthFailReason {
    AuthTokenRevoked,
    JwtExpiredReinitFailed,
    BearerRefreshFailed,
    NetworkUnreachable,
    QvapiDown,
    Unknown,
};

struct LifecycleUninitialized {
    bool operator==(const LifecycleUninitialized&) const = default;
};
struct LifecycleAuthenticating {
    bool operator==(const LifecycleAuthenticating&) const = default;
};
struct LifecycleAuthenticated {
    bool operator==(const LifecycleAuthenticated&) const = default;
};
struct LifecycleRefreshing {
    RefreshKind kind;
    bool operator==(const LifecycleRefreshing&) const = default;
};
struct LifecycleFailed {
    AuthFailReason reason;
    std::chrono::system_clock::time_point since;  // nanosecond precision
    std::uint32_t retries = 0;
    bool operator==(const LifecycleFailed&) const = default;
};

using AuthLifecycle = std::variant<LifecycleUninitialized, LifecycleAuthenticating,
                                   LifecycleAuthenticated, LifecycleRefreshing, LifecycleFailed>;

// Wire form ({"state":"failed","reason":...}, keys in that order) and Debug form
// ("Failed { reason: QvapiDown, since: ..., retries: 0 }").
OrderedJson lifecycle_json(const AuthLifecycle& l);
std::string lifecycle_debug(const AuthLifecycle& l);
bool user_action_required(const AuthLifecycle& l);

// Wire names ("bearer", "qvapi_down", "failed") and Debug names ("Bearer", "QvapiDown").
std::string_view wire_name(RefreshKind k);
std::string_view wire_name(AuthFailReason r);
std::string_view state_name(const AuthLifecycle& l);
std::string_view debug_name(RefreshKind k);
std::string_view debug_name(AuthFailReason r);

struct AuthState {
    std::shared_ptr<EventSink>
        app_handle;  // set by the setup hook; used to emit auth_state_changed
    std::optional<std::string> fax_user;
    std::optional<std::string> authentication_token;
    std::optional<std::string> domain_uuid;
    std::optional<std::string> jwt_token;
    std::optional<std::string> bearer_token;
    std::optional<std::string> bearer_token_retrieved;
    std::optional<std::string> bearer_token_expires_at;
    std::vector<std::string> all_fax_numbers;
    bool validation_status = false;
    AuthLifecycle lifecycle = LifecycleUninitialized{};
};

// The cache behind its reader-writer lock, shared by the application state, the HTTP layer and
// the refresh daemon. Never hold `lock` across a network request or a sleep.
struct SharedAuthState {
    mutable std::shared_mutex lock;
    AuthState state;
    std::shared_ptr<const Clock> clock = SystemClock::shared();
};

struct HttpError;

struct AuthError {
    enum class Kind {
        Request,
        Middleware,
        InitFailed,
        BearerFailed,
        NoJwt,
        JwtDecode,
        JwtExpiredReinitFailed,
        CredentialsMissing,
        ConfigPersist,
        InvalidResponse,
        Unconfigured,  // the account service's address is not known; detail: the plain text
    };
    Kind kind;
    std::string detail;        // the payload's text (empty for NoJwt and CredentialsMissing)
    std::uint16_t status = 0;  // InitFailed, BearerFailed: the refusing answer's HTTP status
};
std::string auth_error_message(const AuthError& e);

struct ConfigError;
// A failed save of token keys, as the account module reports it (ConfigPersist).
AuthError auth_error_from_config(const ConfigError& e);

AuthState load_auth_state(const ConfigStore& global);

// Caller holds `auth.lock` exclusively. Logs and emits auth_state_changed (in order) unless the
// new lifecycle equals the current one.
void transition_lifecycle(SharedAuthState& auth, AuthLifecycle next, std::string_view reason);

tl::expected<std::int64_t, AuthError> jwt_seconds_to_expiry(std::string_view jwt,
                                                            const Clock& clock);

struct RefreshNeeds {
    bool jwt_needs;
    bool bearer_needs;
};
RefreshNeeds tokens_need_refresh(const SharedAuthState& auth);

// COMPUTERNAME, else USERDOMAIN (each when set and valid text, even empty), else the host name,
// else "UNKNOWN-DEVICE". Read afresh at every call.
std::string auth_device_id();

}  // namespace quorvel
