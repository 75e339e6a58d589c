/*
 * Keeps the session alive from a background thread, doing one piece of work per tick according to
 * the lifecycle. An authenticated session has its tokens checked and renewed if needed; a failed
 * one is retried with growing waits; one that needs the user is first polled for a pending account
 * token, which is then used for a new "/init". Ticks decide on a copy of the lifecycle, so
 * auth.lock is free during network calls that must take it for writing. Token renewals run under
 * the middleware's refresh_lock.
 */
#include "auth/token_refresh_daemon.h"

#include <array>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "auth/bearer.h"
#include "auth/session_init.h"
#include "common/log.h"
#include "common/time_format.h"
#include "http/http_middleware.h"
#include "http/request_spec.h"

namespace quorvel {

namespace {

constexpr const char* kLog = "quorvel::auth";
constexpr const char* kPendingTokenPath = "/init/pending_token";
constexpr std::chrono::seconds kPendingTokenTimeout{15};

AuthLifecycle current_lifecycle(const SharedAuthState& auth) {
    std::shared_lock guard(auth.lock);
    return auth.state.lifecycle;
}

// The lock taken as a plain std::unique_lock, after the test seam had its say.
std::unique_lock<std::timed_mutex> take_refresh_lock(HttpMiddleware& http,
                                                     const std::function<void()>& before) {
    if (before) before();
    return std::unique_lock(http.refresh_lock());
}

}  // namespace

// Wait before the next retry, by retries already counted: 0 gives 60 s, 1 gives 300 s, 2 gives 900
// s, and 3 or more 1800 s. The clamp to 4 keeps the index inside the table however long the
// failure lasts.
std::chrono::seconds failed_retry_backoff(std::uint32_t retries) {
    static constexpr std::array<std::chrono::seconds, 5> kWait{
        std::chrono::seconds(60), std::chrono::seconds(300), std::chrono::seconds(900),
        std::chrono::seconds(1800), std::chrono::seconds(1800)};
    return kWait[std::min<std::uint32_t>(retries, 4)];
}

// Log form of a time: 2026-05-01T09:30:00Z becomes "2026-05-01 09:30:00 UTC".
std::string daemon_time_text(std::chrono::system_clock::time_point t) {
    std::string text = format_rfc3339(t, UtcOffsetStyle::Z);  // 2026-05-01T09:30:00[.f]Z
    if (!text.empty() && text.back() == 'Z') text.pop_back();
    if (auto at = text.find('T'); at != std::string::npos) text[at] = ' ';
    return text + " UTC";
}

std::string percent_encode_query_value(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    // Works byte by byte, and unsigned so that bytes above 127 format as two hex digits: "é" in
    // UTF-8 becomes %C3%A9, a space %20 and "+" %2B.
    for (const unsigned char c : value) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

TokenRefreshDaemon::TokenRefreshDaemon(TokenRefreshDaemonState state, Options options)
    : state_(std::move(state)), options_(std::move(options)) {
    // Falls back to the middleware's clock and sleeper, so state.http must not be null;
    // spawn_token_refresh_daemon checks that first.
    if (!options_.clock) options_.clock = state_.http->options().clock;
    if (!options_.sleeper) options_.sleeper = state_.http->options().sleeper;
}

void TokenRefreshDaemon::run() {
    options_.sleeper->sleep_for(kDaemonFirstDelay);
    // The stop flag is read only between rounds, so a stop takes effect after the running tick and
    // the sleep that follows it.
    while (!stop_.load()) {
        run_one_tick();
        options_.sleeper->sleep_for(kDaemonTickInterval);
    }
}

void TokenRefreshDaemon::run_one_tick() {
    // Nothing may end the daemon: a surprise from a library is logged and the next tick comes.
    try {
        tick();
    } catch (const std::exception& e) {
        log::error(kLog, "token refresh tick aborted: {}", e.what());
    }
}

void TokenRefreshDaemon::tick() {
    const AuthLifecycle lifecycle = current_lifecycle(*state_.auth);
    if (std::holds_alternative<LifecycleAuthenticated>(lifecycle)) {
        freshness_refresh();
        return;
    }
    const auto* failed = std::get_if<LifecycleFailed>(&lifecycle);
    if (failed == nullptr) return;  // uninitialized, authenticating, refreshing
    if (!user_action_required(lifecycle)) {
        failed_state_retry(*failed);
        return;
    }

    pending_token_recovery();
    // A session that needs the user only because its retries ran out keeps retrying the refresh
    // at the longest back-off too, so a backend fault that has passed heals without the user. A
    // revoked account token cannot heal that way.
    if (failed->reason == AuthFailReason::AuthTokenRevoked) return;
    // Read again because the recovery may have changed it. A successful "/init" leaves no failure
    // to retry; a failed one has recorded a new failure with the current time, so the back-off
    // starts over. With nothing pending, the old failure and its count still apply.
    const AuthLifecycle after = current_lifecycle(*state_.auth);
    if (const auto* still = std::get_if<LifecycleFailed>(&after)) failed_state_retry(*still);
}

void TokenRefreshDaemon::freshness_refresh() {
    const RefreshNeeds needs = tokens_need_refresh(*state_.auth);
    if (!needs.jwt_needs && !needs.bearer_needs) return;
    log::info(kLog, "Token refresh daemon: jwt_needs={} bearer_needs={}; refreshing",
              needs.jwt_needs, needs.bearer_needs);

    auto permit = take_refresh_lock(*state_.http, options_.before_refresh_lock);
    // Whoever held the lock may have renewed the tokens while the daemon waited.
    const RefreshNeeds again = tokens_need_refresh(*state_.auth);
    if (!again.jwt_needs && !again.bearer_needs) return;
    auto refreshed = retrieve_skyswitch_token(*state_.auth, *state_.global, state_.http);
    // The log line below needs no lock, so waiting refreshes can go on at once.
    permit.unlock();
    if (!refreshed) {
        log::debug(kLog, "token refresh tick: {}", auth_error_message(refreshed.error()));
    }
}

void TokenRefreshDaemon::failed_state_retry(const LifecycleFailed& failed) {
    const auto elapsed = options_.clock->now() - failed.since;
    // Measured from the latest failure, not the first: with retries at 1 and a failure at
    // 10:00:00, ticks before 10:05:00 return here.
    if (elapsed < failed_retry_backoff(failed.retries)) return;

    const std::uint32_t attempt = failed.retries + 1;
    log::info(kLog, "Failed-state retry attempt {} (reason: {}, since: {})", attempt,
              debug_name(failed.reason), daemon_time_text(failed.since));

    auto permit = take_refresh_lock(*state_.http, options_.before_refresh_lock);
    auto refreshed = retrieve_skyswitch_token(*state_.auth, *state_.global, state_.http);
    if (refreshed) return;
    {
        std::unique_lock guard(state_.auth->lock);
        // Left `refreshing` (an unreadable answer, a failed save): not ours to count.
        if (const auto* now = std::get_if<LifecycleFailed>(&state_.auth->state.lifecycle)) {
            LifecycleFailed counted = *now;
            counted.retries = attempt;
            // Through the transition, so the page sees the count and when the user is needed.
            transition_lifecycle(*state_.auth, counted,
                                 fmt::format("failed-state retry {} failed", attempt));
        }
    }
    permit.unlock();
    log::debug(kLog, "token refresh tick: {}", auth_error_message(refreshed.error()));
}

void TokenRefreshDaemon::pending_token_recovery() {
    std::optional<std::string> domain_uuid;
    std::optional<std::string> fax_user;
    {
        // Both values are copied under one lock so that they belong to the same account, and the
        // lock is gone before the poll.
        std::shared_lock guard(state_.auth->lock);
        domain_uuid = state_.auth->state.domain_uuid;
        fax_user = state_.auth->state.fax_user;
    }
    if (!domain_uuid || domain_uuid->empty()) {
        log::debug(kLog, "pending-token recovery skipped: no domain_uuid");
        return;
    }
    if (!fax_user || fax_user->empty()) {
        log::debug(kLog, "pending-token recovery skipped: no fax_user");
        return;
    }

    RequestSpec spec = qvapi_get(state_.http, kPendingTokenPath);
    spec.url +=
        fmt::format("?domain_uuid={}&device_id={}", percent_encode_query_value(*domain_uuid),
                    percent_encode_query_value(auth_device_id()));
    // Needs no session token, as the poll runs when the session has failed. A 401 is just an
    // unsuccessful poll and must not start a refresh outside the back-off.
    spec.auth = AuthMode::None;
    spec.refresh_on_401 = false;
    spec.timeout = kPendingTokenTimeout;
    auto reply = send_for_json(std::move(spec));
    if (!reply) {
        log::debug(kLog, "pending-token poll error: {}", http_error_message(reply.error()));
        return;
    }
    if (!reply->is_object()) return;
    const auto token = reply->find("token");
    // A missing, null or empty token ends the poll quietly, and the next tick that still needs the
    // user asks again.
    if (token == reply->end() || !token->is_string()) return;
    const std::string account_token = token->get<std::string>();
    if (account_token.empty()) return;

    log::info(kLog, "Pending auth_token discovered (domain_uuid={}); attempting /init recovery",
              *domain_uuid);
    // Pairs the cached fax user with the newly found account token; the call stores both and moves
    // the lifecycle itself, so only logging is left to do here.
    auto init =
        init_with_credentials(*state_.auth, *state_.global, state_.http, *fax_user, account_token);
    if (init) {
        log::info(kLog, "Headless reauth succeeded via pending auth_token");
    } else {
        log::warn(kLog, "Pending auth_token recovery failed: {}", auth_error_message(init.error()));
    }
}

void spawn_token_refresh_daemon(TokenRefreshDaemonState state) {
    if (!state.auth || !state.global || !state.http) {
        log::error(kLog, "token refresh daemon not started: application state incomplete");
        return;
    }
    auto daemon = std::make_shared<TokenRefreshDaemon>(std::move(state));
    // The thread's copy of the pointer is the sole owner once this function returns, so the daemon
    // lives exactly as long as run() does.
    std::thread([daemon] { daemon->run(); }).detach();
}

}  // namespace quorvel
