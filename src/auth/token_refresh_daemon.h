#pragma once
// The background task that keeps the account session alive without the user: it renews the
// bearer token and the JWT before they run out, retries a failed session with a growing back-off
// and, once the session needs the user, asks the account backend whether a new account token is
// waiting for this workstation (headless re-authentication).
//
//   TokenRefreshDaemon daemon({auth, global, http});
//   daemon.run();            // 5 s, a tick, then 60 s after each tick; returns after stop()
//   daemon.run_one_tick();   // tests drive single ticks on fake time
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "auth/auth_state.h"
#include "common/clock.h"

namespace quorvel {

class ConfigStore;
class HttpMiddleware;

struct TokenRefreshDaemonState {
    std::shared_ptr<SharedAuthState> auth;
    std::shared_ptr<ConfigStore> global;
    std::shared_ptr<HttpMiddleware> http;  // its refresh_lock serialises every refresh
};

inline constexpr std::chrono::seconds kDaemonFirstDelay{5};
inline constexpr std::chrono::seconds kDaemonTickInterval{60};

// How long a `failed` session waits after its `since` before the next retry: 60, 300, 900, then
// 1800 seconds from the third retry on.
std::chrono::seconds failed_retry_backoff(std::uint32_t retries);

// "2026-05-01 09:30:00.25 UTC" style: date, time (fraction only when not zero), "UTC".
std::string daemon_time_text(std::chrono::system_clock::time_point t);

// A query value with every byte outside the unreserved set percent-encoded.
std::string percent_encode_query_value(std::string_view value);

class TokenRefreshDaemon {
  public:
    struct Options {
        // Null: the HTTP layer's own clock and sleeper.
        std::shared_ptr<const Clock> clock;
        std::shared_ptr<Sleeper> sleeper;
        // Called on the daemon's thread right before it waits for refresh_lock, so a test can
        // renew the tokens while the daemon is queued behind another refresh.
        std::function<void()> before_refresh_lock;
    };

    explicit TokenRefreshDaemon(TokenRefreshDaemonState state)
        : TokenRefreshDaemon(std::move(state), Options{}) {}
    TokenRefreshDaemon(TokenRefreshDaemonState state, Options options);

    // One tick: decides by the lifecycle and never throws; every failure only ends the tick.
    void run_one_tick();

    // The loop; ticks never overlap (the next interval starts when a tick has finished). Returns
    // only once stop() was called, after the sleep it was in.
    void run();
    void stop() { stop_.store(true); }

  private:
    void tick();
    void freshness_refresh();
    void failed_state_retry(const LifecycleFailed& failed);
    void pending_token_recovery();

    TokenRefreshDaemonState state_;
    Options options_;
    std::atomic<bool> stop_{false};
};

// The setup hook's call: the daemon on a thread of its own for the rest of the process (the
// thread is detached; nothing waits for it at exit).
void spawn_token_refresh_daemon(TokenRefreshDaemonState state);

}  // namespace quorvel
