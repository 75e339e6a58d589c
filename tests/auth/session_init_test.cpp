/*
 * Runs the "/init" exchange against the loopback account and checks how its answer reaches the
 * store, the cache, the lifecycle and the page's events. A call moves the session to
 * authenticating and then to authenticated or failed; the failure tests make sure that it does not
 * stay in between and that nothing is saved. Most tests script the next "/init" reply, call init()
 * and read the results back, while one feeds bodies straight to the parser. The last tests cover
 * account switches, overlapping calls and awkward error bodies.
 */
#include "auth/session_init.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "auth/session_fixture.h"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;
using standins::Scripted;
namespace account_ep = standins::account;

class SessionInitTest : public SessionFixture {
  protected:
    // The credentials are passed in, so these tests need no connect() and start from an empty
    // cache.
    tl::expected<InitResponse, AuthError> init(const std::string& user = kFaxUser,
                                               const std::string& token = kAccountToken) {
        return init_with_credentials(*auth, *global, http, user, token);
    }

    // Only the target states, in the order they were emitted; the reason texts are checked
    // separately where they matter.
    std::vector<Json> lifecycle_targets() const {
        std::vector<Json> out;
        for (const auto& e : events->named("auth_state_changed")) {
            out.push_back(Json::parse(e.payload["to"].dump()));
        }
        return out;
    }
};

TEST_F(SessionInitTest, ASuccessfulInitStoresTheAccountAndAuthenticates) {
    auto result = init();

    ASSERT_TRUE(result) << auth_error_message(result.error());
    EXPECT_THAT(result->all_fax_numbers, ::testing::ElementsAre("5555550100", "5555550101"));
    EXPECT_EQ(result->domain_uuid, account_info.domain_uuid);

    const auto sent = account->requests_to(account_ep::kInit).at(0);
    // Compared as text, so the order of the members counts as well. The device_id is the
    // COMPUTERNAME set by the fixture.
    EXPECT_EQ(
        sent.body,
        R"({"authentication_token":"1234567890","device_id":"WS-TEST","fax_user":"100@fax.test"})");
    EXPECT_FALSE(sent.has_header("Authorization"));

    const Json saved = saved_global();
    EXPECT_EQ(saved["Account"]["fax_user"], kFaxUser);
    EXPECT_EQ(saved["Account"]["authentication_token"], kAccountToken);
    EXPECT_EQ(saved["Account"]["domain_uuid"], account_info.domain_uuid);
    // Two plain strings in braces make a Json array. Braces around pairs, as in the lifecycle
    // lists below, make an object instead.
    EXPECT_EQ(saved["Account"]["all_fax_numbers"], (Json{"5555550100", "5555550101"}));
    EXPECT_EQ(saved["Account"]["validation_status"], true);
    EXPECT_EQ(saved["Token"]["jwt_token"], result->jwt_token);

    const AuthState c = cache();
    EXPECT_EQ(c.jwt_token, result->jwt_token);
    EXPECT_EQ(c.fax_user, kFaxUser);
    EXPECT_TRUE(c.validation_status);
    EXPECT_EQ(c.lifecycle, AuthLifecycle(LifecycleAuthenticated{}));
    EXPECT_EQ(lifecycle_targets(),
              (std::vector<Json>{{{"state", "authenticating"}}, {{"state", "authenticated"}}}));
    EXPECT_EQ(events->named("auth_state_changed")[0].payload["reason"], "calling /init");
    EXPECT_EQ(events->named("auth_state_changed")[1].payload["reason"], "/init succeeded");
    EXPECT_TRUE(logged("INFO", "JWT initialization successful"));
}

TEST_F(SessionInitTest, RefusalsMapToFailureReasonsAndMessages) {
    // The message is `detail` if that is a string, even an empty one, which leaves "/init failed:
    // " with nothing after it. Otherwise it is the status with the whole body, as for the list in
    // the second case. A 401 asks the user to act and a 502 does not. A 403 maps to "unknown"
    // here, although "/bearer" treats it as a revoked token.
    struct Case {
        int status;
        std::string body;
        std::string message;
        const char* reason;
        bool user_action;
    } cases[] = {
        {401, R"({"detail":"account token refused"})", "account token refused",
         "auth_token_revoked", true},
        {401, R"({"detail":["not","text"]})", R"(HTTP 401: {"detail":["not","text"]})",
         "auth_token_revoked", true},
        {401, R"({"detail":""})", "", "auth_token_revoked", true},
        {502, "bad gateway", "HTTP 502: bad gateway", "qvapi_down", false},
        {403, R"({"error":"forbidden"})", R"(HTTP 403: {"error":"forbidden"})", "unknown", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        events->clear();
        account->script(account_ep::kInit, Scripted::reply(c.status, c.body));

        auto result = init();

        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, AuthError::Kind::InitFailed);
        EXPECT_EQ(auth_error_message(result.error()), "/init failed: " + c.message);
        // The failure is the last change; the move to authenticating comes before it, so the first
        // entry would be the wrong one.
        const auto& changes = events->named("auth_state_changed");
        ASSERT_FALSE(changes.empty());
        EXPECT_EQ(changes.back().payload["to"]["state"], "failed");
        // Two different reasons travel in one event: the one inside `to` is a fixed code, the
        // outer one is readable text with the message in it.
        EXPECT_EQ(changes.back().payload["to"]["reason"], c.reason);
        EXPECT_EQ(changes.back().payload["reason"], "/init: " + c.message);
        EXPECT_EQ(changes.back().payload["user_action_required"], c.user_action);
        EXPECT_TRUE(logged("ERROR", "/init failed: " + c.message));
    }
    EXPECT_FALSE(std::filesystem::exists(global_config()));
}

TEST_F(SessionInitTest, AnUnreachableBackendFailsAsNetworkUnreachable) {
    // A dropped request is sent again, so one drop would not be enough: the next attempt would
    // reach the account's normal answer and succeed.
    for (int i = 0; i < 3; ++i) account->script(account_ep::kInit, Scripted::drop());

    auto result = init();

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, AuthError::Kind::Middleware);
    EXPECT_THAT(auth_error_message(result.error()),
                ::testing::StartsWith("HTTP middleware error: network: "));
    ASSERT_TRUE(std::holds_alternative<LifecycleFailed>(lifecycle()));
    EXPECT_EQ(std::get<LifecycleFailed>(lifecycle()).reason, AuthFailReason::NetworkUnreachable);
    EXPECT_THAT(events->named("auth_state_changed").back().payload["reason"].get<std::string>(),
                ::testing::StartsWith("/init network error: network: "));
    // One event fewer than the scripted drops. The final outcome is reported through the lifecycle
    // change instead.
    EXPECT_EQ(events->named("network_error").size(), 2u);
}

TEST_F(SessionInitTest, UnusableAnswersFailTheSessionInsteadOfLeavingItAuthenticating) {
    // All three replies have status 200, so only the body can fail them. A null list is refused
    // although a missing one is accepted elsewhere in these tests. A body that is not JSON has
    // another error kind, and its empty `text` means that the wording is not checked.
    struct Case {
        std::string body;
        AuthError::Kind kind;
        std::string text;
    } cases[] = {
        {R"({"jwt_token":"","all_fax_numbers":[]})", AuthError::Kind::InvalidResponse,
         "invalid response shape: /init: no jwt_token"},
        {R"({"jwt_token":"a.b.c","all_fax_numbers":null})", AuthError::Kind::InvalidResponse,
         "invalid response shape: /init: all_fax_numbers: invalid type: null, expected a sequence "
         "of strings"},
        {"not json", AuthError::Kind::Request, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        account->script(account_ep::kInit, Scripted::reply(200, c.body));

        auto result = init();

        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, c.kind);
        if (!c.text.empty()) {
            EXPECT_EQ(auth_error_message(result.error()), c.text);
        }
        ASSERT_TRUE(std::holds_alternative<LifecycleFailed>(lifecycle()));
        EXPECT_EQ(std::get<LifecycleFailed>(lifecycle()).reason, AuthFailReason::Unknown);
        EXPECT_EQ(events->named("auth_state_changed").back().payload["to"]["state"], "failed");
    }
    EXPECT_FALSE(std::filesystem::exists(global_config()));
    // The second case does carry a usable jwt_token, "a.b.c". It must not be in the cache, so the
    // whole answer has to be checked before any part of it is stored.
    EXPECT_FALSE(cache().jwt_token);
}

TEST_F(SessionInitTest, TheAnswerIsReadStrictly) {
    // The answer may be an object or a list in the order token, domain, numbers. Missing trailing
    // entries get defaults, so ["j"] is enough, but [] lacks the token and a fourth entry is too
    // many. A repeated known field is an error, while repeats inside an unknown member are
    // ignored. Wrong types are refused and not converted: 7 does not become "7".
    struct Case {
        std::string body;
        std::optional<InitResponse> expected;  // nullopt: a shape error
    } cases[] = {
        {R"({"jwt_token":"j","domain_uuid":null,"extra":1})", InitResponse{"j", std::nullopt, {}}},
        {R"({"jwt_token":"j","domain_uuid":"d","all_fax_numbers":["1",""]})",
         InitResponse{"j", "d", {"1", ""}}},
        {R"(["j"])", InitResponse{"j", std::nullopt, {}}},
        {R"(["j","d",["1"]])", InitResponse{"j", "d", {"1"}}},
        {R"({"jwt_token":"j","jwt_token":"k"})", std::nullopt},
        {R"({"jwt_token":"j","extra":{"a":1,"a":2}})", InitResponse{"j", std::nullopt, {}}},
        {R"([])", std::nullopt},
        {R"(["j",null,[],4])", std::nullopt},
        {R"({"domain_uuid":"d"})", std::nullopt},
        {R"({"jwt_token":7})", std::nullopt},
        {R"({"jwt_token":"j","domain_uuid":5})", std::nullopt},
        {R"({"jwt_token":"j","all_fax_numbers":["1",2]})", std::nullopt},
        {R"("j")", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto parsed = parse_init_response(c.body);
        if (c.expected) {
            ASSERT_TRUE(parsed) << auth_error_message(parsed.error());
            EXPECT_EQ(*parsed, *c.expected);
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error().kind, AuthError::Kind::InvalidResponse);
            EXPECT_THAT(parsed.error().detail, ::testing::StartsWith("/init: "));
        }
    }
    // The loop checks only the start of the detail, so the full wording is pinned once here.
    EXPECT_EQ(parse_init_response(R"({"jwt_token":"j","jwt_token":"k"})").error().detail,
              "/init: duplicate field `jwt_token`");
}

TEST_F(SessionInitTest, AnAnswerWithoutDomainKeepsTheStoredOne) {
    // Set in the store only. The cache never learns of this domain, which is why the two differ at
    // the end.
    global->set("Account", "domain_uuid", "kept-domain");
    account->script(account_ep::kInit, Scripted::reply(200, R"({"jwt_token":"x.y.z"})"));

    ASSERT_TRUE(init());

    EXPECT_EQ(saved_global()["Account"]["domain_uuid"], "kept-domain");
    // A missing domain keeps the old value, but a missing list of numbers is saved as an empty
    // one.
    EXPECT_EQ(saved_global()["Account"]["all_fax_numbers"], Json::array());
    EXPECT_FALSE(cache().domain_uuid);
}

TEST_F(SessionInitTest, SwitchingAccountsDropsThePreviousBearerToken) {
    account->add_account("200@fax.test", "9999999999");
    ASSERT_TRUE(init());
    {
        // No refresh runs in this test, so the bearer token is planted by hand, here in the cache
        // and below in the store. Both copies have to go on an account switch.
        std::unique_lock guard(auth->lock);
        auth->state.bearer_token = "old-account-bearer";
        auth->state.bearer_token_expires_at = "2026-05-01T10:30:00Z";
    }
    global->set("Token", "bearer_token", "old-account-bearer");

    // Reconnecting the same account keeps the bearer token...
    ASSERT_TRUE(init());
    EXPECT_EQ(cache().bearer_token, "old-account-bearer");

    // ...another account must not inherit it.
    ASSERT_TRUE(init("200@fax.test", "9999999999"));
    EXPECT_FALSE(cache().bearer_token);
    EXPECT_FALSE(cache().bearer_token_expires_at);
    // Indexing a Json that is not const yields null for an absent key, so this holds whether the
    // token was removed or set to null.
    EXPECT_TRUE(saved_global()["Token"]["bearer_token"].is_null());
}

TEST_F(SessionInitTest, ConcurrentInitialisationsRunOneAfterTheOther) {
    account->add_account("200@fax.test", "9999999999");
    auto gate = std::make_shared<standins::Gate>();
    // Holds the reply to the first "/init" until the gate opens, which keeps that call in flight
    // for as long as the test needs.
    account->script(account_ep::kInit, Scripted::hold(gate));

    std::thread first([&] { EXPECT_TRUE(init()); });
    // The second thread may start only after the first request has arrived; otherwise either
    // account could go first and the final values below would not be certain.
    ASSERT_TRUE(account->wait_for_requests(account_ep::kInit, 1));
    std::thread second([&] { EXPECT_TRUE(init("200@fax.test", "9999999999")); });
    // While the first is in flight the second must not reach the backend.
    EXPECT_FALSE(account->wait_for_requests(account_ep::kInit, 2, 200ms));
    // Must come before the joins: the first thread waits for this reply and the second waits for
    // the first.
    gate->open();
    first.join();
    second.join();

    EXPECT_EQ(account->concurrency(account_ep::kInit).maximum, 1);
    const Json saved = saved_global();
    // The second call ran last, so its user and its token must both be there. A mix of the two
    // accounts would mean that the calls had overlapped.
    EXPECT_EQ(saved["Account"]["fax_user"], "200@fax.test");
    EXPECT_EQ(saved["Account"]["authentication_token"], "9999999999");
    EXPECT_EQ(cache().fax_user, "200@fax.test");
}

TEST_F(SessionInitTest, AnInitAlreadyAuthenticatingEmitsNoStartEvent) {
    {
        std::unique_lock guard(auth->lock);
        auth->state.lifecycle = LifecycleAuthenticating{};
    }
    ASSERT_TRUE(init());
    // The session was already in the target state, so moving to authenticating changes nothing and
    // only the final change is reported.
    EXPECT_EQ(lifecycle_targets(), (std::vector<Json>{{{"state", "authenticated"}}}));
}

// A refusal whose body is not UTF-8 still fails the session where the page sees it: the failed
// event arrives with the bad bytes replaced (the reconnect dialog opens on it).
TEST_F(SessionInitTest, ARefusalThatIsNotUtf8StillReachesThePage) {
    // Two kinds of bad bytes: \xff cannot occur in UTF-8 at all, and \xc3 starts a two-byte
    // character that the end of the body cuts off.
    account->script(account_ep::kInit, Scripted::reply(502, "gate\xffway\xc3", "text/plain"));

    auto result = init();

    ASSERT_FALSE(result);
    const auto& changes = events->named("auth_state_changed");
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back().payload["to"]["state"], "failed");
    // Each bad byte becomes U+FFFD, written here as EF BF BD. A hex escape runs on while hex
    // digits follow; it ends here because "w" is not one, so take care when changing the text
    // after it.
    EXPECT_EQ(changes.back().payload["reason"], "/init: HTTP 502: gate\xEF\xBF\xBDway\xEF\xBF\xBD");
}

TEST_F(SessionInitTest, ErrorBodiesAreCutShortInTheLog) {
    const std::string huge(5000, 'x');
    account->script(account_ep::kInit, Scripted::reply(500, huge, "text/plain"));

    auto result = init();

    ASSERT_FALSE(result);
    // The caller still gets all 5000 characters; only the log line is shortened.
    EXPECT_EQ(auth_error_message(result.error()), "/init failed: HTTP 500: " + huge);
    // Looks for a run of 1000, so the exact cut is left open as long as it comes earlier. The next
    // check makes sure that the start of the body is still logged.
    EXPECT_FALSE(log_contains(std::string(1000, 'x')));
    EXPECT_TRUE(log_contains("/init failed: HTTP 500: xxx"));
}

}  // namespace
}  // namespace quorvel::testing
