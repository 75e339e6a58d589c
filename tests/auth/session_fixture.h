/*
 * Gives each test a fresh session whose parts share the same clock, cache, store and event sink,
 * so a test sees the effects of a call by reading the members. SetUp starts the account and
 * publishes its address before it builds the HTTP layer; connect() then fills the cache directly,
 * without a request to "/init". Since connect() does not write the file, saved tokens come from
 * the code under test or from a test's own writes to the store.
 */
#pragma once
// A token cache, a "Global" store and an HTTP layer on fake time, pointed at a loopback account
// stand-in. Shared by the http, auth and commands tests.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "auth/auth_state.h"
#include "auth/session_http.h"
#include "config/config_store.h"
#include "http/http_middleware.h"
#include "standins/account_standin.h"
#include "support/fake_clock.h"
#include "support/recording_event_sink.h"
#include "support/sandbox.h"

namespace quorvel::testing {

inline constexpr const char* kFaxUser = "100@fax.test";
inline constexpr const char* kAccountToken = "1234567890";

class SessionFixture : public SandboxTest {
  protected:
    // The sandbox comes first because the environment and the config path used below belong to it;
    // TearDown goes the other way round.
    void SetUp() override {
        SandboxTest::SetUp();
        clock = std::make_shared<FakeClock>();
        // The account reads the same fake clock as the session, so both agree on when a JWT
        // expires.
        account = std::make_unique<standins::AccountStandin>([c = clock] { return c->now(); });
        account_info = account->add_account(kFaxUser, kAccountToken, {"5555550100", "5555550101"});
        account->start();
        env_.set("QUORVEL_QVAPI_URL", account->base_url());
        // Turns up as device_id in the "/init" request body.
        env_.set("COMPUTERNAME", "WS-TEST");

        global = ConfigStore::load(global_config(), "Global");
        auth = std::make_shared<SharedAuthState>();
        auth->clock = clock;
        events = std::make_shared<RecordingEventSink>();
        auth->state.app_handle = events;
        http = make_http({});
        http->set_app_handle(events);
    }

    void TearDown() override {
        account->stop();
        SandboxTest::TearDown();
    }

    std::shared_ptr<HttpMiddleware> make_http(HttpMiddleware::TokenRefresher refresher) {
        HttpMiddleware::Options options;
        options.clock = clock;
        // Waits go to the fake clock too, so retries do not slow the tests down.
        options.sleeper = clock;
        options.refresher = std::move(refresher);
        auto made = create_session_http(auth, global, options);
        EXPECT_TRUE(made.has_value());
        return *made;
    }

    // A connected account: credentials and a JWT (valid for `jwt_left`) in the cache.
    std::string connect(std::chrono::seconds jwt_left = std::chrono::hours(24 * 7)) {
        const std::string jwt = account->mint_jwt(kFaxUser, clock->now() + jwt_left);
        std::unique_lock guard(auth->lock);
        auth->state.fax_user = kFaxUser;
        auth->state.authentication_token = kAccountToken;
        auth->state.domain_uuid = account_info.domain_uuid;
        auth->state.jwt_token = jwt;
        auth->state.lifecycle = LifecycleAuthenticated{};
        return jwt;
    }

    // Do not call this while holding auth->lock: the mutex is not recursive.
    AuthState cache() const {
        std::shared_lock guard(auth->lock);
        AuthState copy = auth->state;
        return copy;
    }

    AuthLifecycle lifecycle() const { return cache().lifecycle; }

    // The "Global" file as saved on disk.
    Json saved_global() const { return Json::parse(read_file(global_config())); }

    std::shared_ptr<FakeClock> clock;
    std::unique_ptr<standins::AccountStandin> account;
    standins::AccountInfo account_info;
    std::shared_ptr<ConfigStore> global;
    std::shared_ptr<SharedAuthState> auth;
    std::shared_ptr<RecordingEventSink> events;
    std::shared_ptr<HttpMiddleware> http;
};

}  // namespace quorvel::testing
