/*
 * Tests how the host answers calls made by the sidecar, by handing method names and params
 * straight to answer_sidecar_call without a sidecar process. The fixture supplies an AppState with
 * a fresh auth state and a replacement for the refresh step. Tests change the auth state directly,
 * ask, and compare the JSON or the error text.
 */
#include "sidecar/host_answers.h"

#include <gtest/gtest.h>

#include "auth/auth_state.h"

namespace quorvel {
namespace {

class HostAnswers : public ::testing::Test {
  protected:
    HostAnswers() { state_.auth = std::make_shared<SharedAuthState>(); }
    // Both tokens are set whatever the lifecycle, so a withheld token can be put down to the
    // lifecycle and not to a missing value.
    void set_tokens(AuthLifecycle l) {
        auto& s = state_.auth->state;
        s.jwt_token = "jwt-1";
        s.bearer_token = "bearer-1";
        s.lifecycle = l;
    }
    tl::expected<Json, std::string> ask(std::string_view method, Json params = nullptr) {
        return answer_sidecar_call(method, params, state_, refresh_);
    }

    AppState state_;
    int refreshes_ = 0;
    std::string refresh_error_;
    // Counts the call before deciding its outcome, so failed refreshes are included in refreshes_.
    // A non-empty refresh_error_ makes it fail with that text.
    HostRefresh refresh_ = [this](AppState&) -> tl::expected<void, std::string> {
        ++refreshes_;
        if (!refresh_error_.empty()) return tl::unexpected(refresh_error_);
        return {};
    };
};

TEST_F(HostAnswers, PingEchoesWhateverItGets) {
    EXPECT_EQ(ask("auth.ping")->dump(), R"({"echo":null,"pong":true})");
    // Object keys are written in sorted order, so b then a going in comes back as a then b.
    EXPECT_EQ(ask("auth.ping", Json::parse(R"({"b":2,"a":1})"))->dump(),
              R"({"echo":{"a":1,"b":2},"pong":true})");
}

TEST_F(HostAnswers, TokensOnlyWhileAuthenticatedOrRefreshing) {
    struct Case {
        AuthLifecycle lifecycle;
        bool hands_out;
    };
    const Case cases[] = {
        {LifecycleUninitialized{}, false},
        {LifecycleAuthenticating{}, false},
        {LifecycleAuthenticated{}, true},
        {LifecycleRefreshing{RefreshKind::Bearer}, true},
        {LifecycleFailed{AuthFailReason::QvapiDown, {}, 1}, false},
    };
    for (const auto& c : cases) {
        set_tokens(c.lifecycle);
        // A withheld token is a null under the same key, not an error and not a missing key.
        EXPECT_EQ(*ask("auth.get_jwt"), (Json{{"token", c.hands_out ? Json("jwt-1") : Json()}}));
        EXPECT_EQ(*ask("auth.get_bearer"),
                  (Json{{"token", c.hands_out ? Json("bearer-1") : Json()}}));
        EXPECT_EQ((*ask("auth.get_state"))["is_authenticated"], c.hands_out);
    }
    state_.auth->state.bearer_token.reset();
    EXPECT_EQ(*ask("auth.get_bearer"), (Json{{"token", nullptr}}));
}

TEST_F(HostAnswers, StateWithNoAccountConnected) {
    EXPECT_EQ(ask("auth.get_state")->dump(),
              R"({"all_fax_numbers":[],"bearer_expires_at":null,"fax_user":null,)"
              R"("is_authenticated":false,"lifecycle":{"state":"uninitialized"},)"
              R"("validation_status":false})");

    auto& s = state_.auth->state;
    s.fax_user = "pharmacy";
    s.all_fax_numbers = {"5550001", "5550002"};
    s.bearer_token_expires_at = "2026-05-01T10:00:00Z";
    s.validation_status = true;
    s.lifecycle = LifecycleAuthenticated{};
    auto st = *ask("auth.get_state");
    EXPECT_EQ(st["fax_user"], "pharmacy");
    EXPECT_EQ(st["all_fax_numbers"], (Json{"5550001", "5550002"}));
    EXPECT_EQ(st["bearer_expires_at"], "2026-05-01T10:00:00Z");
    EXPECT_EQ(st["lifecycle"], (Json{{"state", "authenticated"}}));
    EXPECT_EQ(st["validation_status"], true);
}

TEST_F(HostAnswers, RefreshAnswersOkOrTheLayersError) {
    EXPECT_EQ(*ask("auth.request_refresh"), (Json{{"ok", true}}));
    refresh_error_ = "auth refresh failed: network";
    // The layer's text is kept whole behind the added "refresh failed: ", which is why the words
    // appear twice.
    EXPECT_EQ(ask("auth.request_refresh").error(), "refresh failed: auth refresh failed: network");
    // Two asks, two refreshes: a failure is reported without a second try, and a success is not
    // reused for the next ask.
    EXPECT_EQ(refreshes_, 2);
}

TEST_F(HostAnswers, UnknownMethodsAreNamed) {
    // Names must match in full and in case. The empty name is refused like the others and leaves
    // the message ending after the colon and space.
    for (const char* m : {"auth.PING", "auth.get_token", "ping", ""}) {
        EXPECT_EQ(ask(m).error(), std::string("unknown sidecar→host RPC method: ") + m);
    }
}

}  // namespace
}  // namespace quorvel
