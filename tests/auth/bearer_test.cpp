/*
 * Runs the bearer refresh against the loopback account and checks what each outcome leaves in the
 * returned value, the "Global" file, the token cache, the event sink and the log. A typical test
 * calls connect() to put a JWT in the cache, scripts replies for "/bearer", calls retrieve() and
 * reads those places back. How much lifetime connect() gives the JWT decides the path: a live one
 * goes straight to "/bearer", an expired one goes through "/init" first. Requests and events pile
 * up during a test, so exact counts hold only from the start or from the last clear.
 */
#include "auth/bearer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "auth/session_fixture.h"
#include "platform/data_protection.h"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;
using standins::Scripted;
namespace account_ep = standins::account;

class BearerTest : public SessionFixture {
  protected:
    tl::expected<BearerResponse, AuthError> retrieve() {
        return retrieve_skyswitch_token(*auth, *global, http);
    }

    // Keeps the order of arrival. A successful refresh also asks for the vendor credential after
    // "/bearer", so tests look at the first entries and not at the whole list.
    std::vector<std::string> endpoints() const {
        std::vector<std::string> out;
        for (const auto& r : account->requests()) out.push_back(r.endpoint);
        return out;
    }

    std::vector<Json> lifecycle_targets() const {
        std::vector<Json> out;
        for (const auto& e : events->named("auth_state_changed")) {
            // The trip through text gives plain Json values, which compare by content with the
            // expected lists.
            out.push_back(Json::parse(e.payload["to"].dump()));
        }
        return out;
    }

    // Records a test failure if the session is in another state, and then returns a fallback with
    // reason Unknown, so that the caller's own checks still run instead of std::get throwing.
    const LifecycleFailed& failed() {
        last_ = lifecycle();
        EXPECT_TRUE(std::holds_alternative<LifecycleFailed>(last_)) << lifecycle_debug(last_);
        static const LifecycleFailed none{AuthFailReason::Unknown, {}, 0};
        return std::holds_alternative<LifecycleFailed>(last_) ? std::get<LifecycleFailed>(last_)
                                                              : none;
    }

    // Backs the reference that failed() returns, since lifecycle() hands out a temporary. The next
    // call to failed() overwrites it.
    AuthLifecycle last_;
};

TEST_F(BearerTest, AValidJwtGetsABearerTokenStoredInStoreAndCache) {
    connect(10s);  // a JWT close to its end is still used as it is
    // Gives the stored time a fraction to show: the stamps below must end in .250, so milliseconds
    // are kept. The JWT still has 9.75 seconds left.
    clock->set_now(clock->now() + 250ms);

    auto bearer = retrieve();

    ASSERT_TRUE(bearer) << auth_error_message(bearer.error());
    EXPECT_FALSE(bearer->bearer_token.empty());
    // No renewal margin is applied: even with less than ten seconds left, the JWT goes to
    // "/bearer" without an "/init" before it.
    EXPECT_EQ(account->request_count(account_ep::kInit), 0u);
    EXPECT_EQ(endpoints().at(0), account_ep::kBearer);

    const Json saved = saved_global();
    EXPECT_EQ(saved["Token"]["bearer_token"], bearer->bearer_token);
    EXPECT_EQ(saved["Token"]["bearer_token_expires_at"], bearer->expires_at);
    EXPECT_EQ(saved["Token"]["bearer_token_retrieved"], "2026-05-01T09:30:00.250+00:00");
    const AuthState c = cache();
    EXPECT_EQ(c.bearer_token, bearer->bearer_token);
    EXPECT_EQ(c.bearer_token_expires_at, bearer->expires_at);
    EXPECT_EQ(c.bearer_token_retrieved, "2026-05-01T09:30:00.250+00:00");
    // The kind is "bearer" because the JWT stays; when the JWT is renewed as well, the kind is
    // "both".
    EXPECT_EQ(lifecycle_targets(), (std::vector<Json>{{{"state", "refreshing"}, {"kind", "bearer"}},
                                                      {{"state", "authenticated"}}}));
    EXPECT_TRUE(logged("INFO", "SkySwitch bearer token retrieved and applied"));
    EXPECT_TRUE(events->named("token_refreshed").empty());  // only the page's command says so
}

TEST_F(BearerTest, AnExpiredOrUnreadableJwtIsRenewedBeforeBearer) {
    // The first JWT expires exactly now, so the boundary itself counts as expired. A JWT without
    // an exp claim, or text that cannot be split into parts, is treated the same way and not as an
    // error.
    struct Case {
        const char* name;
        std::function<std::string()> jwt;
    } cases[] = {
        {"expired", [&] { return account->mint_jwt(kFaxUser, clock->now()); }},
        {"no exp",
         [&] {
             return account->mint_jwt_claims({{"sub", kFaxUser}});
         }},
        {"no dot", [] { return std::string("garbage"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts back the credentials and the authenticated state, so each case starts alike; only
        // the JWT is then swapped. The credentials must stay, because the renewal through "/init"
        // needs them.
        connect();
        {
            std::unique_lock guard(auth->lock);
            auth->state.jwt_token = c.jwt();
        }
        // Without these two clears, the order and the first event checked below would come from
        // the case before.
        account->clear_requests();
        events->clear();

        ASSERT_TRUE(retrieve());

        const auto order = endpoints();
        ASSERT_GE(order.size(), 2u);
        EXPECT_EQ(order[0], account_ep::kInit);
        EXPECT_EQ(order[1], account_ep::kBearer);
        const auto targets = lifecycle_targets();
        ASSERT_FALSE(targets.empty());
        EXPECT_EQ(targets.front(), (Json{{"state", "refreshing"}, {"kind", "both"}}));
        EXPECT_EQ(targets.back(), (Json{{"state", "authenticated"}}));
        EXPECT_TRUE(
            logged("WARN", "JWT token expired (local exp check); attempting reinitialization"));
    }
}

TEST_F(BearerTest, A401OnALocallyValidJwtForcesExactlyOneReinit) {
    connect();
    // The expiry still lies a week ahead, so the local check passes and only the 401 reveals the
    // problem. The calls are then "/bearer" (401), "/init", "/bearer" (accepted), which gives the
    // counts of one and two below.
    account->rotate_jwt_key();  // the backend no longer knows our JWT

    ASSERT_TRUE(retrieve());
    EXPECT_EQ(account->request_count(account_ep::kInit), 1u);
    EXPECT_EQ(account->request_count(account_ep::kBearer), 2u);
    EXPECT_TRUE(log_contains("/bearer returned 401 with locally-valid JWT — forcing re-init"));

    // Refused again after the re-initialisation: no third "/bearer".
    account->clear_requests();
    // The first 401 uses up the one forced re-init and the second ends the refresh. The error
    // therefore quotes the second body, "still no", and not "nope".
    account->script(account_ep::kBearer, Scripted::reply(401, "nope"));
    account->script(account_ep::kBearer, Scripted::reply(401, "still no"));
    auto second = retrieve();
    ASSERT_FALSE(second);
    EXPECT_EQ(auth_error_message(second.error()), "/bearer failed: HTTP 401: still no");
    EXPECT_EQ(account->request_count(account_ep::kBearer), 2u);
    EXPECT_EQ(account->request_count(account_ep::kInit), 1u);
    EXPECT_EQ(failed().reason, AuthFailReason::JwtExpiredReinitFailed);
    EXPECT_EQ(events->named("auth_state_changed").back().payload["reason"],
              "/bearer HTTP 401 after forced re-init");
    EXPECT_TRUE(logged("ERROR", "/bearer failed: HTTP 401 - still no (already_reinited=true)"));
}

TEST_F(BearerTest, A401AfterRenewingAnExpiredJwtIsNotReinitialisedAgain) {
    // The JWT is already expired, so "/init" runs before the first "/bearer". That renewal counts
    // as the one allowed, so a single 401 is final: one "/init", one "/bearer", and the same
    // reason text as after a forced re-init.
    connect(-1s);
    account->script(account_ep::kBearer, Scripted::reply(401, "no"));

    ASSERT_FALSE(retrieve());
    EXPECT_EQ(account->request_count(account_ep::kInit), 1u);
    EXPECT_EQ(account->request_count(account_ep::kBearer), 1u);
    EXPECT_EQ(events->named("auth_state_changed").back().payload["reason"],
              "/bearer HTTP 401 after forced re-init");
}

TEST_F(BearerTest, BearerFailuresMapToReasons) {
    struct Case {
        std::vector<Scripted> answers;
        AuthFailReason reason;
        std::string text_prefix;
    } cases[] = {
        {{Scripted::reply(403, "revoked")},
         AuthFailReason::AuthTokenRevoked,
         "/bearer failed: HTTP 403: revoked"},
        {{Scripted::reply(502, "down")},
         AuthFailReason::QvapiDown,
         "/bearer failed: HTTP 502: down"},
        {{Scripted::reply(404, "")},
         AuthFailReason::BearerRefreshFailed,
         "/bearer failed: HTTP 404: "},
        {{Scripted::drop(), Scripted::drop(), Scripted::drop()},
         AuthFailReason::NetworkUnreachable,
         "HTTP middleware error: network: "},
    };
    for (auto& c : cases) {
        // Sets the lifecycle back to authenticated, so that failed() cannot pass on the failure
        // left by the previous case.
        connect();
        // The network case needs several drops because a dropped request is sent again. With too
        // few of them a retry would get through and the refresh would succeed.
        for (auto& a : c.answers) account->script(account_ep::kBearer, a);

        auto result = retrieve();

        ASSERT_FALSE(result);
        EXPECT_THAT(auth_error_message(result.error()), ::testing::StartsWith(c.text_prefix));
        EXPECT_EQ(failed().reason, c.reason);
        EXPECT_EQ(failed().retries, 0u);
    }
    // connect() leaves the bearer fields alone, so a token stored by one of the cases would still
    // be here.
    EXPECT_FALSE(cache().bearer_token);
}

TEST_F(BearerTest, AnEmptyOrMalformedBearerAnswerFailsWithoutStoringAnything) {
    struct Case {
        std::string body;
        std::string text;
    } cases[] = {
        {R"({"bearer_token":"","expires_at":"x"})", "invalid response shape: /bearer: empty token"},
        {R"({"bearer_token":"b"})", "invalid response shape: /bearer: missing field `expires_at`"},
    };
    for (const auto& c : cases) {
        connect();
        // The status is 200, so these cases fail on the body alone: an empty token is refused
        // although the field is there, and a missing expiry is refused although the token is
        // usable.
        account->script(account_ep::kBearer, Scripted::reply(200, c.body));

        auto result = retrieve();

        ASSERT_FALSE(result);
        EXPECT_EQ(auth_error_message(result.error()), c.text);
        // Not stuck in "refreshing": the session shows as failed and the daemon retries it.
        EXPECT_EQ(failed().reason, AuthFailReason::BearerRefreshFailed);
    }
    // Neither SetUp nor connect() saves the store, so the file would exist only if a failed
    // refresh had written it.
    EXPECT_FALSE(std::filesystem::exists(global_config()));
}

TEST_F(BearerTest, ExtraMembersAreIgnoredAndTheExpiryIsStoredAsSent) {
    connect();
    // "soon" is not a date: the refresh would fail here if it tried to parse the expiry.
    account->script(account_ep::kBearer,
                    Scripted::reply(200, R"({"bearer_token":"b1","expires_at":"soon","x":[1]})"));
    auto result = retrieve();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->expires_at, "soon");
    EXPECT_EQ(saved_global()["Token"]["bearer_token_expires_at"], "soon");
}

TEST_F(BearerTest, MissingTokensOrCredentials) {
    auto no_jwt = retrieve();
    ASSERT_FALSE(no_jwt);
    EXPECT_EQ(auth_error_message(no_jwt.error()), "no JWT token in state (user must authenticate)");
    // Without a JWT the refresh stops before it touches the lifecycle, so the page sees no
    // "refreshing" state. The second half differs: there the session has already started and must
    // end as failed.
    EXPECT_TRUE(events->events().empty());

    // An expired JWT forces the path through "/init", which needs the account token removed below.
    // With a live JWT the missing token would not matter.
    connect(-10s);
    {
        std::unique_lock guard(auth->lock);
        auth->state.authentication_token.reset();
    }
    auto no_credentials = retrieve();
    ASSERT_FALSE(no_credentials);
    EXPECT_EQ(auth_error_message(no_credentials.error()),
              "credentials missing; user must re-authenticate in Settings");
    EXPECT_TRUE(account->requests().empty());
    // The user has to reconnect: say so instead of staying "refreshing".
    EXPECT_EQ(failed().reason, AuthFailReason::AuthTokenRevoked);
    EXPECT_EQ(events->named("auth_state_changed").back().payload["user_action_required"], true);
}

TEST_F(BearerTest, TheVendorCredentialIsStoredProtected) {
    account->set_vendor_basic(kFaxUser, "dmVuZG9yOnNlY3JldA==");
    connect();

    ASSERT_TRUE(retrieve());

    // Refused without the scope, enabled once, read again.
    EXPECT_EQ(account->request_count(account_ep::kLibertyVendorBasic), 2u);
    EXPECT_EQ(account->request_count(account_ep::kLibertyEnable), 1u);
    EXPECT_TRUE(account->liberty_enabled(kFaxUser));
    // connect() fills only the cache, with a JWT that lacks the scope. Finding one with the scope
    // in both cache and file shows that the refresh replaced and saved it.
    const std::string jwt = *cache().jwt_token;
    EXPECT_EQ(saved_global()["Token"]["jwt_token"], jwt);
    const auto claims = account->verify_jwt(jwt);
    ASSERT_TRUE(claims);
    EXPECT_THAT((*claims)["scope"].get<std::string>(), ::testing::HasSubstr("liberty:basic.read"));

    const Json stored = saved_global()["Integrations"]["liberty_vendor_basic_b64_enc"];
    ASSERT_TRUE(stored.is_string());
    // The stored text must not contain the credential, yet must decrypt back to it, so it is
    // neither plain nor damaged.
    EXPECT_EQ(stored.get<std::string>().find("dmVuZG9yOnNlY3JldA=="), std::string::npos);
    EXPECT_EQ(dpapi_decrypt(stored.get<std::string>()), "dmVuZG9yOnNlY3JldA==");
    EXPECT_TRUE(logged("INFO", "Liberty vendor credential updated (Basic header rotated)"));

    // The same credential again: nothing to write.
    const std::string before = read_file(global_config());
    account->clear_requests();
    ASSERT_TRUE(retrieve());
    // The cached JWT carries the scope by now, so one read is enough and no enable step comes
    // between.
    EXPECT_EQ(account->request_count(account_ep::kLibertyVendorBasic), 1u);
    // DPAPI gives different output each time it protects the same text, so an unchanged stored
    // value means that it was not encrypted and written again.
    EXPECT_EQ(saved_global()["Integrations"]["liberty_vendor_basic_b64_enc"], stored);
}

TEST_F(BearerTest, VendorCredentialFailuresNeverFailTheRefresh) {
    connect();
    account->set_override(account_ep::kLibertyVendorBasic, Scripted::reply(500, "down"));
    ASSERT_TRUE(retrieve());
    // A 500 says nothing about a missing scope, so it does not lead to an enable request.
    EXPECT_EQ(account->request_count(account_ep::kLibertyEnable), 0u);

    account->set_override(account_ep::kLibertyVendorBasic, Scripted::reply(401, "no scope"));
    account->set_override(account_ep::kLibertyEnable, Scripted::reply(200, "{}"));
    ASSERT_TRUE(retrieve());
    // The count covers both refreshes, one read each: after the 401 the read is not repeated when
    // the enable reply is an empty object.
    EXPECT_EQ(account->request_count(account_ep::kLibertyVendorBasic), 2u);
    EXPECT_FALSE(saved_global().contains("Integrations"));
}

TEST_F(BearerTest, RefreshTokensLockedWaitsForTheRefreshLock) {
    connect();
    // The test holds the lock itself, so the thread must block before it sends anything. The 200
    // ms are real time, and running out of them is the expected result.
    http->refresh_lock().lock();
    std::thread refresher([&] { EXPECT_TRUE(refresh_tokens_locked(http)); });
    EXPECT_FALSE(account->wait_for_requests(account_ep::kBearer, 1, 200ms));
    http->refresh_lock().unlock();
    refresher.join();
    EXPECT_EQ(account->request_count(account_ep::kBearer), 1u);

    account->set_override(account_ep::kBearer, Scripted::reply(403, "revoked"));
    auto failed_refresh = refresh_tokens_locked(http);
    ASSERT_FALSE(failed_refresh);
    EXPECT_EQ(http_error_message(failed_refresh.error()),
              "auth refresh failed: /bearer failed: HTTP 403: revoked");
    EXPECT_TRUE(http->refresh_lock().try_lock());  // released on failure too
    http->refresh_lock().unlock();
}

TEST_F(BearerTest, NoLogLineCarriesATokenOrCredential) {
    account->set_vendor_basic(kFaxUser, "dmVuZG9yOnNlY3JldA==");
    // Leads the first refresh through "/init", a dropped and repeated "/bearer" and the vendor
    // credential. The 403 afterwards adds the failure path, so the log has lines from each of
    // these.
    connect(-1s);
    account->script(account_ep::kBearer, Scripted::drop());
    ASSERT_TRUE(retrieve());
    account->set_override(account_ep::kBearer, Scripted::reply(403, "revoked"));
    ASSERT_FALSE(retrieve());

    // Read after the refused refresh, which leaves the earlier tokens in the cache; the
    // dereferences below depend on that.
    const AuthState c = cache();
    for (const std::string& secret : {std::string(kAccountToken), *c.jwt_token, *c.bearer_token,
                                      std::string("dmVuZG9yOnNlY3JldA==")}) {
        EXPECT_FALSE(log_contains(secret)) << secret;
    }
}

}  // namespace
}  // namespace quorvel::testing
