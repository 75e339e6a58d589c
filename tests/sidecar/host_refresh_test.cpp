// auth.request_refresh from the sidecar, through the account session's locked refresh, to the
// account stand-in's /bearer.
#include <gtest/gtest.h>

#include "auth/auth_state.h"
#include "auth/session_http.h"
#include "event_recorder.h"
#include "http/http_middleware.h"
#include "sidecar/sidecar_handle.h"
#include "standins/account_standin.h"
#include "support/fake_clock.h"
#include "support/sandbox.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// Runs the whole path with a separate sidecar program and a local account server. A test calls
// connect first, since state_ is null until then, and then ask_refresh, which starts the sidecar,
// makes it call the host and returns the host's reply as the sidecar received it.
class HostRefreshTest : public testing::SandboxTest {
  protected:
    void SetUp() override {
        SandboxTest::SetUp();
        account_.add_account("100@fax.test", "1234567890", {"5555550100"});
        account_.start();
    }

    // A connected workstation whose backend is `qvapi_url`.
    void connect(const std::string& qvapi_url) {
        // In place before the state and the HTTP client are built, so code that reads the variable
        // while building them sees this backend.
        env_.set("QUORVEL_QVAPI_URL", qvapi_url);
        state_ = AppState::create();
        // Retries of a failed request back off on fake time.
        HttpMiddleware::Options options;
        options.sleeper = sleeper_;
        auto http = create_session_http(state_->auth, state_->global, options);
        ASSERT_TRUE(http);
        state_->http = *http;
        const auto session = account_.issue_session("100@fax.test");
        // The session is issued before the lock is taken. From here the lock is held until return,
        // so the fields below change together for other users of the auth state.
        std::unique_lock guard(state_->auth->lock);
        auto& s = state_->auth->state;
        s.fax_user = "100@fax.test";
        s.authentication_token = "1234567890";
        s.jwt_token = session.jwt_token;
        // No bearer token is set, so one found after the refresh must have come from the refresh.
        s.lifecycle = LifecycleAuthenticated{};
    }

    std::string ask_refresh() {
        SidecarOptions options;
        options.exit_grace = 100ms;
        auto handle = start_sidecar(QUORVEL_FAKE_SIDECAR, events_, state_, options);
        EXPECT_TRUE(handle);
        if (!handle) return {};
        // Asks the sidecar program to make a host call of its own with id 7. The success of this
        // request says nothing about the host's reply, which comes back separately as a
        // fake_host_reply event and is waited for below.
        auto sent = (*handle)->request(
            "fake.call", {{"sidecar_rpc_id", 7}, {"method", "auth.request_refresh"}}, 10s);
        EXPECT_TRUE(sent);
        EXPECT_TRUE(events_->wait_for("fake_host_reply", 1, 30s));
        auto replies = events_->named("fake_host_reply");
        return replies.empty() ? std::string() : replies.back().payload;
    }

    standins::AccountStandin account_;
    std::shared_ptr<AppState> state_;
    std::shared_ptr<testing::FakeClock> sleeper_ = std::make_shared<testing::FakeClock>();
    std::shared_ptr<sidecar_test::EventRecorder> events_ =
        std::make_shared<sidecar_test::EventRecorder>();
};

TEST_F(HostRefreshTest, RefreshReachesTheBackendsBearerEndpoint) {
    connect(account_.base_url());
    EXPECT_EQ(ask_refresh(), R"({"host_rpc_id":7,"result":{"ok":true}})");
    // One sidecar call leads to exactly one backend request.
    EXPECT_EQ(account_.request_count("/bearer"), 1u);
    std::shared_lock guard(state_->auth->lock);
    ASSERT_TRUE(state_->auth->state.bearer_token);
    EXPECT_EQ(account_.bearer_owner(*state_->auth->state.bearer_token), "100@fax.test");
}

TEST_F(HostRefreshTest, AnUnreachableBackendIsAnsweredWithTheRefreshError) {
    // No listener is expected on loopback port 1, so the connection fails without leaving the
    // machine.
    connect("http://127.0.0.1:1");
    const auto reply = ask_refresh();
    // Compares just the fixed beginning, as the rest depends on how the connection failed.
    EXPECT_NE(reply.find(R"("error":"refresh failed: auth refresh failed: )"), std::string::npos)
        << reply;
    EXPECT_NE(reply.find(R"("host_rpc_id":7)"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
