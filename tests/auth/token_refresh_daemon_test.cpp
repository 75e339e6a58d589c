#include "auth/token_refresh_daemon.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>
#include <thread>

#include "auth/session_fixture.h"
#include "common/time_format.h"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;
using standins::Scripted;
namespace account_ep = standins::account;

class TokenRefreshDaemonTest : public SessionFixture {
  protected:
    TokenRefreshDaemon make_daemon(TokenRefreshDaemon::Options options = {}) {
        return TokenRefreshDaemon({auth, global, http}, std::move(options));
    }

    // A bearer token in the cache that runs out `left` from now.
    void hold_bearer(std::chrono::seconds left, std::string token = "bearer-old") {
        // Some tests call this while the daemon runs on another thread, so the state is written
        // under its lock.
        std::unique_lock guard(auth->lock);
        auth->state.bearer_token = std::move(token);
        // The expiry comes from the fake clock, so advancing that clock ages the token.
        auth->state.bearer_token_expires_at = format_rfc3339(clock->now() + left);
    }

    void set_lifecycle(AuthLifecycle l) {
        std::unique_lock guard(auth->lock);
        auth->state.lifecycle = std::move(l);
    }

    // Back-dates the failure so that part of the back-off is already spent: 59s ago against a 60s
    // wait leaves one second to go.
    LifecycleFailed failed_since(AuthFailReason reason, std::chrono::seconds ago,
                                 std::uint32_t retries) {
        return LifecycleFailed{reason, clock->now() - ago, retries};
    }
};

TEST_F(TokenRefreshDaemonTest, RenewsABearerTokenDueWithinTheHourBeforeItExpires) {
    connect(48h);
    // One minute inside the one-hour limit, while the 48h session token is far from due, so only
    // the bearer half of the check fires.
    hold_bearer(59min);

    make_daemon().run_one_tick();

    EXPECT_TRUE(
        logged("INFO", "Token refresh daemon: jwt_needs=false bearer_needs=true; refreshing"));
    EXPECT_EQ(account->request_count(account_ep::kBearer), 1u);
    EXPECT_EQ(account->request_count(account_ep::kInit), 0u);
    const AuthState now = cache();
    ASSERT_TRUE(now.bearer_token);
    EXPECT_NE(*now.bearer_token, "bearer-old");
    EXPECT_TRUE(std::holds_alternative<LifecycleAuthenticated>(now.lifecycle));
}

TEST_F(TokenRefreshDaemonTest, FreshTokensSendNothingAndLogNothing) {
    connect(48h);
    hold_bearer(2h);

    make_daemon().run_one_tick();

    EXPECT_TRUE(account->requests().empty());
    EXPECT_FALSE(log_contains("Token refresh daemon:"));
}

TEST_F(TokenRefreshDaemonTest, WaitsForAnotherRefreshAndSkipsWhatItAlreadyRenewed) {
    connect(48h);
    hold_bearer(10min);
    // Taken before the tick thread starts, so the tick is certain to find the refresh lock held.
    std::unique_lock other_refresh(http->refresh_lock());
    std::promise<void> queued;
    TokenRefreshDaemon::Options options;
    // Tells the test that the tick has reached the lock. A promise can be set only once, so the
    // hook must run once per test.
    options.before_refresh_lock = [&] { queued.set_value(); };
    auto daemon = make_daemon(std::move(options));

    std::thread tick([&] { daemon.run_one_tick(); });
    ASSERT_EQ(queued.get_future().wait_for(10s), std::future_status::ready);
    // The new token must be in place before the unlock; otherwise the tick could take the lock,
    // still see the 10-minute token and refresh it again.
    hold_bearer(2h, "bearer-from-401-refresh");  // what the other refresher obtained
    other_refresh.unlock();
    tick.join();

    EXPECT_TRUE(account->requests().empty());
    EXPECT_EQ(cache().bearer_token, "bearer-from-401-refresh");
}

TEST_F(TokenRefreshDaemonTest, FailedStateRetryWaitsItsBackOffForEveryRetryCount) {
    struct Case {
        std::uint32_t retries;
        std::chrono::seconds wait;
    };
    // The wait grows from 1 to 5, 15 and 30 minutes and stays at 30 from the third retry on.
    const Case cases[] = {{0, 60s},   {1, 300s},  {2, 900s},  {3, 1800s},
                          {4, 1800s}, {5, 1800s}, {6, 1800s}, {7, 1800s}};
    connect(48h);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.retries);
        EXPECT_EQ(failed_retry_backoff(c.retries), c.wait);
        // Drops the previous case's requests so that the counts below start from zero.
        account->clear_requests();

        // qvapi_down never needs the user, so every count is a plain retry.
        set_lifecycle(failed_since(AuthFailReason::QvapiDown, c.wait - 1s, c.retries));
        // One second short of the wait. With no retries so far the failure is 59s old and the
        // limit is 60s, so nothing may be sent.
        make_daemon().run_one_tick();
        EXPECT_EQ(account->request_count(account_ep::kBearer), 0u);

        // The failure is now exactly as old as the wait, which shows that the limit itself counts
        // as due.
        clock->advance(1s);
        make_daemon().run_one_tick();
        EXPECT_EQ(account->request_count(account_ep::kBearer), 1u);
        EXPECT_TRUE(std::holds_alternative<LifecycleAuthenticated>(lifecycle()));
        // The attempt number is one above the stored count. The clock has moved by the missing
        // second, so now minus the full wait is the same instant that was stored as the start of
        // the failure.
        EXPECT_TRUE(
            logged("INFO", fmt::format("Failed-state retry attempt {} (reason: QvapiDown, "
                                       "since: {})",
                                       c.retries + 1, daemon_time_text(clock->now() - c.wait))));
    }
}

TEST_F(TokenRefreshDaemonTest, AFailedRetryShowsTheNewCountToThePage) {
    connect(48h);
    account->set_override(account_ep::kBearer, Scripted::reply(400, R"({"detail":"bad"})"));
    auto daemon = make_daemon();
    struct Step {
        std::uint32_t retries_after;
        bool user_action_required;
    };
    // Only the third failure in a row asks for the user; the first two leave the daemon to retry
    // by itself.
    const Step steps[] = {{1, false}, {2, false}, {3, true}};
    // The 60s wait for count 0 is already over, so the first tick retries at once.
    set_lifecycle(failed_since(AuthFailReason::BearerRefreshFailed, 60s, 0));
    for (const Step& s : steps) {
        SCOPED_TRACE(s.retries_after);
        events->clear();
        daemon.run_one_tick();
        const auto changes = events->named("auth_state_changed");
        ASSERT_FALSE(changes.empty());
        // A tick may publish several changes, and the last one is the state the page ends up
        // showing.
        const auto& last = changes.back().payload;
        EXPECT_EQ(last["to"]["state"], "failed");
        EXPECT_EQ(last["to"]["reason"], "bearer_refresh_failed");
        EXPECT_EQ(last["to"]["retries"], s.retries_after);
        EXPECT_EQ(last["user_action_required"], s.user_action_required);
        // Moves past the back-off of the new count, 300s and then 900s, so that the next tick is
        // due.
        clock->advance(failed_retry_backoff(s.retries_after));
    }
}

TEST_F(TokenRefreshDaemonTest, RevokedTokenIsReplacedByAPendingTokenHeadlessly) {
    env_.set("COMPUTERNAME", "FRONT DESK&2");  // needs percent-encoding in the query
    connect(48h);
    account->revoke_account_token(kFaxUser);
    set_lifecycle(failed_since(AuthFailReason::AuthTokenRevoked, 0s, 0));
    const std::string pending = account->issue_pending_token(kFaxUser, "FRONT DESK&2");

    make_daemon().run_one_tick();

    EXPECT_TRUE(logged("INFO", fmt::format("Pending auth_token discovered (domain_uuid={}); "
                                           "attempting /init recovery",
                                           account_info.domain_uuid)));
    EXPECT_TRUE(logged("INFO", "Headless reauth succeeded via pending auth_token"));
    // The token is a credential, so its value must not reach the log even though its discovery is
    // logged.
    EXPECT_FALSE(log_contains(pending));
    const auto lookup = account->requests_to(account_ep::kPendingToken).at(0);
    EXPECT_EQ(lookup.query,
              fmt::format("domain_uuid={}&device_id=FRONT%20DESK%262", account_info.domain_uuid));
    EXPECT_FALSE(lookup.has_header("Authorization"));
    const AuthState now = cache();
    EXPECT_EQ(now.authentication_token, pending);
    EXPECT_TRUE(std::holds_alternative<LifecycleAuthenticated>(now.lifecycle));
    // A revoked token never heals by retrying, so the daemon did not try.
    EXPECT_EQ(account->request_count(account_ep::kBearer), 0u);
}

TEST_F(TokenRefreshDaemonTest, NoPendingTokenOrNoDomainLeavesTheSessionAlone) {
    connect(48h);
    set_lifecycle(failed_since(AuthFailReason::AuthTokenRevoked, 0s, 0));
    // An empty, absent or null token and a null body all mean that nothing is pending, so none may
    // lead to an init request.
    for (const char* body : {R"({"token":""})", R"({})", R"({"token":null})", "null"}) {
        SCOPED_TRACE(body);
        account->script(account_ep::kPendingToken, Scripted::reply(200, body));
        make_daemon().run_one_tick();
        EXPECT_TRUE(std::holds_alternative<LifecycleFailed>(lifecycle()));
    }
    EXPECT_EQ(account->request_count(account_ep::kInit), 0u);
    EXPECT_FALSE(log_contains("Pending auth_token"));

    // Removes the four lookups made above, so the final check sees only the tick without a domain.
    account->clear_requests();
    {
        std::unique_lock guard(auth->lock);
        auth->state.domain_uuid.reset();
    }
    make_daemon().run_one_tick();
    EXPECT_TRUE(account->requests().empty());
}

TEST_F(TokenRefreshDaemonTest, ExhaustedRetriesStillRetryTheRefreshAtTheLongestBackOff) {
    connect(48h);
    // Three retries mean a wait of 1800s, so the refresh is one second away while the
    // pending-token lookup does not wait.
    set_lifecycle(failed_since(AuthFailReason::BearerRefreshFailed, 1799s, 3));
    auto daemon = make_daemon();

    daemon.run_one_tick();  // only the pending-token lookup
    EXPECT_EQ(account->request_count(account_ep::kPendingToken), 1u);
    EXPECT_EQ(account->request_count(account_ep::kBearer), 0u);

    clock->advance(1s);  // the backend fault has passed by now
    daemon.run_one_tick();
    EXPECT_EQ(account->request_count(account_ep::kPendingToken), 2u);
    EXPECT_EQ(account->request_count(account_ep::kBearer), 1u);
    EXPECT_TRUE(std::holds_alternative<LifecycleAuthenticated>(lifecycle()));
}

TEST_F(TokenRefreshDaemonTest, LoopTicksFiveSecondsInThenAMinuteAfterEachTick) {
    connect(48h);
    hold_bearer(30min);
    // Set before the loop starts, so that its first sleep already waits for the test to move the
    // clock.
    clock->set_blocking(true);
    auto daemon = make_daemon();
    std::thread loop([&] { daemon.run(); });

    ASSERT_TRUE(clock->wait_for_sleepers(1));
    EXPECT_EQ(account->request_count(account_ep::kBearer), 0u);
    clock->advance(5s);
    // A second sleep call proves that the first tick has finished, so the request count is settled
    // when it is read.
    ASSERT_TRUE(clock->wait_for_sleep_calls(2));
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    EXPECT_EQ(account->request_count(account_ep::kBearer), 1u);

    // Makes the token due again; without this the next tick would have nothing to refresh and the
    // count could not show it ran.
    hold_bearer(30min, "bearer-due-again");
    clock->advance(59s);
    EXPECT_EQ(account->request_count(account_ep::kBearer), 1u);
    clock->advance(1s);
    ASSERT_TRUE(clock->wait_for_sleep_calls(3));
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    EXPECT_EQ(account->request_count(account_ep::kBearer), 2u);

    // Stop comes before the release so that the woken loop finds the stop request and ends,
    // letting the join return.
    daemon.stop();
    clock->release_all();
    loop.join();
}

TEST(PercentEncodeQueryValue, KeepsUuidsAndEncodesTheRest) {
    EXPECT_EQ(percent_encode_query_value("3f2c1a9e-0b4d-4c1e-9a7f-12ab34cd56ef"),
              "3f2c1a9e-0b4d-4c1e-9a7f-12ab34cd56ef");
    EXPECT_EQ(percent_encode_query_value("FRONT DESK&2=a/b"), "FRONT%20DESK%262%3Da%2Fb");
    // Encoding works on bytes, so the two UTF-8 bytes of the accented letter become two escapes.
    EXPECT_EQ(percent_encode_query_value("Caf\xC3\xA9"), "Caf%C3%A9");
}

}  // namespace
}  // namespace quorvel::testing
