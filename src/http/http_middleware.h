#pragma once
// The shared authenticated HTTP layer: one libcurl client, the token cache, the "Global" store and
// the one-permit refresh lock that serialises every token refresh.
//
// (The request API — RequestSpec, send_authorized and friends — lives beside this class.)
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include <tl/expected.hpp>

#include "common/clock.h"
#include "common/event_sink.h"

namespace quorvel {

class ConfigStore;
struct SharedAuthState;

class HttpMiddleware {
public:
    struct Options {
        std::shared_ptr<const Clock> clock = SystemClock::shared();
        std::shared_ptr<Sleeper> sleeper = SystemClock::shared();
        std::chrono::milliseconds request_timeout{15000};
    };

    static tl::expected<std::shared_ptr<HttpMiddleware>, std::string> create(
        std::shared_ptr<SharedAuthState> auth, std::shared_ptr<ConfigStore> global,
        Options options);
    static tl::expected<std::shared_ptr<HttpMiddleware>, std::string> create(
        std::shared_ptr<SharedAuthState> auth, std::shared_ptr<ConfigStore> global) {
        return create(std::move(auth), std::move(global), Options{});
    }

    void set_app_handle(std::shared_ptr<EventSink> app);
    std::shared_ptr<EventSink> app_handle() const;

    const std::shared_ptr<SharedAuthState>& auth() const { return auth_; }
    const std::shared_ptr<ConfigStore>& global() const { return global_; }
    const Options& options() const { return options_; }

    // One permit: held while tokens are refreshed, never while waiting on the page.
    std::timed_mutex& refresh_lock() { return refresh_lock_; }

private:
    HttpMiddleware(std::shared_ptr<SharedAuthState> auth, std::shared_ptr<ConfigStore> global,
                   Options options);

    std::shared_ptr<SharedAuthState> auth_;
    std::shared_ptr<ConfigStore> global_;
    Options options_;
    mutable std::mutex app_lock_;
    std::shared_ptr<EventSink> app_;
    std::timed_mutex refresh_lock_;
};

}  // namespace quorvel
