/*
 * Covers the authentication state: its lifecycle and events, its error texts, loading from the
 * global store, token expiry and the device id. A load picks the first lifecycle from the stored
 * values, and later changes go through transition_lifecycle, which logs them and sends an event
 * when a sink is attached. Expiry checks take their time from an injected clock, so the limits can
 * be tested to the second. Wire texts, log lines and messages are compared literally because the
 * page and the user see them.
 */
#include "auth/auth_state.h"

#include <date/date.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "auth/auth_failure_text.h"
#include "common/base64.h"
#include "common/time_format.h"
#include "config/config_store.h"
#include "support/fake_clock.h"
#include "support/recording_event_sink.h"
#include "support/sandbox.h"

namespace quorvel {
namespace {

using namespace std::chrono;
using testing::FakeClock;
using testing::RecordingEventSink;

// The quarter second makes the fraction visible in formatted times. Taking it off again gives the
// whole-second form.
const system_clock::time_point kSince =
    date::sys_days{date::year{2026} / 5 / 1} + hours{9} + minutes{30} + milliseconds{250};

// Builds a token around a chosen payload. The signature part is a dummy, which is enough because
// the expiry reader looks at the payload without verifying the token.
std::string jwt_with(const std::string& payload_json) {
    return "eyJhbGciOiJIUzI1NiJ9." + base64url_encode_nopad(payload_json) + ".sig";
}

TEST(AuthLifecycle, WireAndDebugForms) {
    // Each lifecycle has two spellings: snake_case names in the JSON for the page, and type-like
    // names in the debug text for logs and for the "from" member of events. A time on a whole
    // second is written without a fraction, so 09:30:00.250Z becomes 09:30:00Z once the 250 ms are
    // taken off.
    struct Case {
        AuthLifecycle l;
        std::string json;
        std::string debug;
    };
    const Case cases[] = {
        {LifecycleUninitialized{}, R"({"state":"uninitialized"})", "Uninitialized"},
        {LifecycleAuthenticating{}, R"({"state":"authenticating"})", "Authenticating"},
        {LifecycleAuthenticated{}, R"({"state":"authenticated"})", "Authenticated"},
        {LifecycleRefreshing{RefreshKind::Bearer}, R"({"state":"refreshing","kind":"bearer"})",
         "Refreshing { kind: Bearer }"},
        {LifecycleRefreshing{RefreshKind::Both}, R"({"state":"refreshing","kind":"both"})",
         "Refreshing { kind: Both }"},
        {LifecycleFailed{AuthFailReason::QvapiDown, kSince, 0},
         R"({"state":"failed","reason":"qvapi_down","since":"2026-05-01T09:30:00.250Z","retries":0})",
         "Failed { reason: QvapiDown, since: 2026-05-01T09:30:00.250Z, retries: 0 }"},
        {LifecycleFailed{AuthFailReason::JwtExpiredReinitFailed, kSince - milliseconds{250}, 4},
         R"({"state":"failed","reason":"jwt_expired_reinit_failed","since":"2026-05-01T09:30:00Z","retries":4})",
         "Failed { reason: JwtExpiredReinitFailed, since: 2026-05-01T09:30:00Z, retries: 4 }"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lifecycle_json(c.l).dump(), c.json);
        EXPECT_EQ(lifecycle_debug(c.l), c.debug);
    }
}

TEST(AuthLifecycle, UserActionRequired) {
    // The reason decides how retries count. A revoked token needs the user at 0 retries, while a
    // failed bearer refresh and an unknown reason do so from 3 on: 2 gives false, 3 gives true. An
    // unreachable service or network does not ask for the user even at 10 or 5 retries, as signing
    // in again would not help.
    struct Case {
        AuthFailReason reason;
        std::uint32_t retries;
        bool expected;
    };
    const Case cases[] = {
        {AuthFailReason::BearerRefreshFailed, 2, false},
        {AuthFailReason::BearerRefreshFailed, 3, true},
        {AuthFailReason::QvapiDown, 10, false},
        {AuthFailReason::NetworkUnreachable, 5, false},
        {AuthFailReason::AuthTokenRevoked, 0, true},
        {AuthFailReason::JwtExpiredReinitFailed, 3, true},
        {AuthFailReason::Unknown, 2, false},
        {AuthFailReason::Unknown, 3, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(user_action_required(LifecycleFailed{c.reason, kSince, c.retries}), c.expected)
            << wire_name(c.reason) << " " << c.retries;
    }
    // A lifecycle other than failed carries no reason or retry count, and this one asks nothing of
    // the user.
    EXPECT_FALSE(user_action_required(LifecycleAuthenticated{}));
}

TEST(AuthError, Texts) {
    using K = AuthError::Kind;
    EXPECT_EQ(auth_error_message({K::Request, "x"}), "HTTP request failed: x");
    EXPECT_EQ(auth_error_message({K::Middleware, "x"}), "HTTP middleware error: x");
    EXPECT_EQ(auth_error_message({K::InitFailed, "x"}), "/init failed: x");
    EXPECT_EQ(auth_error_message({K::BearerFailed, "x"}), "/bearer failed: x");
    // Kinds such as this one have a fixed text, so the empty detail leaves no trailing colon.
    EXPECT_EQ(auth_error_message({K::NoJwt, ""}), "no JWT token in state (user must authenticate)");
    EXPECT_EQ(auth_error_message({K::JwtDecode, "x"}), "JWT decode failed: x");
    EXPECT_EQ(auth_error_message({K::JwtExpiredReinitFailed, "x"}),
              "JWT expired and reinitialization failed: x");
    EXPECT_EQ(auth_error_message({K::CredentialsMissing, ""}),
              "credentials missing; user must re-authenticate in Settings");
    // A config error is first turned into an auth error whose detail is the config message. The
    // prefix is added when the text is made.
    EXPECT_EQ(auth_error_message(auth_error_from_config({ConfigError::Kind::MissingParent, ""})),
              "config persist failed: missing parent directory for config path");
    EXPECT_EQ(auth_error_message({K::InvalidResponse, "x"}), "invalid response shape: x");
}

TEST(AuthFailureForUser, NamesTheCauseInPlainWords) {
    using K = AuthError::Kind;
    // The HTTP status comes first where there is one: 401 and 403 share one text, and 503 shows
    // the number but leaves out the detail "busy". For 409 the service's own words are passed on,
    // since they tell the user what to change. A network failure has no status and gets a fixed
    // text, while a failed save keeps its detail because the cause is on this computer.
    struct Case {
        AuthError error;
        std::string text;
    } cases[] = {
        {{K::InitFailed, "HTTP 401: {}", 401},
         "The account or token was not accepted. Check the fax user and the authentication "
         "token, then connect again."},
        {{K::BearerFailed, "HTTP 403: no", 403},
         "The account or token was not accepted. Check the fax user and the authentication "
         "token, then connect again."},
        {{K::InitFailed, "HTTP 503: busy", 503},
         "The account service had a problem and could not connect this device (HTTP 503). Try "
         "again in a few minutes."},
        {{K::InitFailed, "device limit reached", 409},
         "The account service refused the connection: device limit reached"},
        {{K::Middleware, "network: Couldn't connect to server"},
         "The account service could not be reached. Check the internet connection, then try "
         "again."},
        {{K::NoJwt, ""},
         "This device is not connected to an account. Enter the fax user and the authentication "
         "token in Settings."},
        {{K::ConfigPersist, "i/o: No space left on device"},
         "The account could not be connected because its settings could not be saved: i/o: No "
         "space left on device"},
        {{K::ConfigPersist,
          "This account may not change the settings shared by every user of "
          "this computer (/var/lib/quorvel/config): only members of the group "
          "\"quorvel\" may."},
         "The account could not be connected because its settings could not be saved: This "
         "account may not change the settings shared by every user of this computer "
         "(/var/lib/quorvel/config): only members of the group \"quorvel\" may."},
    };
    for (const auto& c : cases) EXPECT_EQ(auth_failure_for_user(c.error), c.text) << c.error.detail;
}

class LoadAuthStateTest : public testing::SandboxTest {
  protected:
    // Writes the text as the global config and loads it through the real store, so the parsing of
    // the file is tested too. A second call in the same test replaces the file.
    AuthState load(const std::string& text) {
        testing::write_file(global_config(), text);
        return load_auth_state(*ConfigStore::load(global_config(), "Global"));
    }
};

TEST_F(LoadAuthStateTest, ReadsTheGlobalStore) {
    // Empty texts for the domain and the bearer token load as absent, but the expiry keeps its
    // empty text. The number list is split at commas, trimmed, and rid of blank parts: " 5551 ,
    // ,5552 " gives two numbers. The missing bearer token does not keep the lifecycle from
    // starting as Authenticated.
    auto s = load(R"({"Account": {"fax_user": "pharm", "authentication_token": "12345-67890",
        "domain_uuid": "", "validation_status": true, "all_fax_numbers": " 5551 , ,5552 "},
        "Token": {"jwt_token": "j", "bearer_token": "", "bearer_token_expires_at": ""}})");
    EXPECT_EQ(s.fax_user, "pharm");
    EXPECT_EQ(s.domain_uuid, std::nullopt);
    EXPECT_TRUE(s.validation_status);
    EXPECT_EQ(s.bearer_token, std::nullopt);
    EXPECT_EQ(s.bearer_token_expires_at, "") << "the expiry keeps an empty text";
    EXPECT_EQ(s.bearer_token_retrieved, std::nullopt);
    EXPECT_EQ(s.all_fax_numbers, (std::vector<std::string>{"5551", "5552"}));
    EXPECT_EQ(s.lifecycle, AuthLifecycle(LifecycleAuthenticated{}));
    EXPECT_EQ(s.app_handle, nullptr);
}

TEST_F(LoadAuthStateTest, OddValues) {
    // The text "true" is not a boolean and reads as false. In the array form of the numbers, 5551
    // is dropped because it is not a string, while the empty string stays, unlike a blank part of
    // the comma form. An empty JWT counts as none and leaves the lifecycle Uninitialized.
    auto s = load(R"({"Account": {"fax_user": "pharm", "authentication_token": "t",
        "validation_status": "true", "all_fax_numbers": [5551, "5552", ""]},
        "Token": {"jwt_token": ""}})");
    EXPECT_FALSE(s.validation_status);
    EXPECT_EQ(s.jwt_token, std::nullopt);
    EXPECT_EQ(s.lifecycle, AuthLifecycle(LifecycleUninitialized{}));
    EXPECT_EQ(s.all_fax_numbers, (std::vector<std::string>{"5552", ""}));
    auto none = load("{}");
    EXPECT_TRUE(none.all_fax_numbers.empty());
    EXPECT_EQ(none.fax_user, std::nullopt);
}

// Sets up a shared state on a fake clock. The sink is created but not attached, so a test chooses
// whether app_handle is set before it moves the lifecycle.
class TransitionTest : public testing::SandboxTest {
  protected:
    void SetUp() override {
        SandboxTest::SetUp();
        clock_ = std::make_shared<FakeClock>();
        auth_.clock = clock_;
    }
    void move(AuthLifecycle l, std::string_view reason) {
        // The lock is held across the whole transition, because the function reads the old
        // lifecycle, compares it and writes the new one.
        std::unique_lock g(auth_.lock);
        transition_lifecycle(auth_, std::move(l), reason);
    }
    std::shared_ptr<FakeClock> clock_;
    SharedAuthState auth_;
    std::shared_ptr<RecordingEventSink> sink_ = std::make_shared<RecordingEventSink>();
};

TEST_F(TransitionTest, LogsAndEmitsInOrder) {
    auth_.state.app_handle = sink_;
    move(LifecycleAuthenticating{}, "calling /init");
    // Brings the clock to the same instant as kSince, so the second event's own time and the
    // failure's since agree at 09:30:00.250.
    clock_->advance(milliseconds{250});
    move(LifecycleFailed{AuthFailReason::AuthTokenRevoked, kSince, 0}, "/init: revoked");
    const auto events = sink_->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "auth_state_changed");
    // The event's since is written with +00:00, whereas the time inside a failed lifecycle ends in
    // Z. The "from" member is the debug text, but "to" is the JSON object.
    EXPECT_EQ(events[0].text,
              R"({"from":"Uninitialized","to":{"state":"authenticating"},"reason":"calling /init",)"
              R"("since":"2026-05-01T09:30:00+00:00","user_action_required":false})");
    EXPECT_EQ(events[1].payload["from"], "Authenticating");
    EXPECT_EQ(events[1].payload["since"], "2026-05-01T09:30:00.250+00:00");
    EXPECT_EQ(events[1].payload["user_action_required"], true);
    EXPECT_TRUE(logged("INFO", "auth lifecycle: Uninitialized → Authenticating (calling /init)"));
    EXPECT_TRUE(log_contains(
        "[quorvel::auth] [INFO] auth lifecycle: Authenticating → Failed { reason: "
        "AuthTokenRevoked, since: 2026-05-01T09:30:00.250Z, retries: 0 } (/init: revoked)"));
}

TEST_F(TransitionTest, SameLifecycleDoesNothingNewSinceDoes) {
    auth_.state.app_handle = sink_;
    move(LifecycleFailed{AuthFailReason::QvapiDown, kSince, 0}, "a");
    // Equal values mean no change even though the reason text differs, so neither an event nor a
    // log line may follow. This keeps repeated failures from flooding the page.
    move(LifecycleFailed{AuthFailReason::QvapiDown, kSince, 0}, "b");
    EXPECT_EQ(sink_->count(), 1u);
    EXPECT_FALSE(log_contains("(b)"));
    // The since time is part of the comparison, so the same failure one second later counts as a
    // new lifecycle.
    move(LifecycleFailed{AuthFailReason::QvapiDown, kSince + seconds{1}, 0}, "c");
    EXPECT_EQ(sink_->count(), 2u);
}

TEST_F(TransitionTest, WithoutHandleOrWithFailingSinkTheLifecycleStillChanges) {
    // The first change happens before any sink exists, and it is logged all the same.
    move(LifecycleAuthenticated{}, "no handle yet");
    EXPECT_EQ(auth_.state.lifecycle, AuthLifecycle(LifecycleAuthenticated{}));
    EXPECT_TRUE(logged("INFO", "auth lifecycle: Uninitialized → Authenticated (no handle yet)"));
    auth_.state.app_handle = sink_;
    // From here on the sink refuses events. The state must change anyway, since delivery to the
    // page is not a condition for it, and the count of 0 shows that nothing was recorded.
    sink_->fail_with("window gone");
    move(LifecycleUninitialized{}, "x");
    EXPECT_EQ(auth_.state.lifecycle, AuthLifecycle(LifecycleUninitialized{}));
    EXPECT_EQ(sink_->count(), 0u);
}

TEST(JwtExpiry, Cases) {
    FakeClock clock;
    const std::int64_t now = duration_cast<seconds>(clock.now().time_since_epoch()).count();
    // An empty left means the call must fail with a text that begins with error. An expired token
    // is not a failure: an exp 5 seconds back gives -5. The payload must be unpadded base64url, so
    // a trailing = or a + is refused. The exp claim must be a whole number that fits 64 signed
    // bits: 9223372036854775808 is one too many and counts as no claim. "header." has its dot but
    // an empty payload, so it gets as far as the JSON step.
    struct Case {
        std::string jwt;
        std::optional<std::int64_t> left;
        std::string error;
    };
    const Case cases[] = {
        {jwt_with(fmt::format(R"({{"exp":{}}})", now + 100)), 100, ""},
        {jwt_with(fmt::format(R"({{"exp":{}}})", now - 5)), -5, ""},
        {"eyJhbGciOiJIUzI1NiJ9." + base64url_encode_nopad(fmt::format(R"({{"exp":{}}})", now + 7)),
         7, ""},
        {"nodots", std::nullopt, "JWT decode failed: not a JWT"},
        {"a." + base64url_encode_nopad("{\"exp\":1}") + "=.c", std::nullopt,
         "JWT decode failed: base64: "},
        {"a.eyJleHAiOjF9+.c", std::nullopt, "JWT decode failed: base64: "},
        {jwt_with(R"({"exp":1.5})"), std::nullopt, "JWT decode failed: no exp claim"},
        {jwt_with(R"({"exp":"1"})"), std::nullopt, "JWT decode failed: no exp claim"},
        {jwt_with(R"({"exp":9223372036854775808})"), std::nullopt,
         "JWT decode failed: no exp claim"},
        {jwt_with(R"([1])"), std::nullopt, "JWT decode failed: no exp claim"},
        {jwt_with(R"({"sub":"x"})"), std::nullopt, "JWT decode failed: no exp claim"},
        {"header.", std::nullopt, "JWT decode failed: json: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.jwt);
        auto r = jwt_seconds_to_expiry(c.jwt, clock);
        // Must stop the case on a mismatch, because the branches below read either the value or
        // the error.
        ASSERT_EQ(r.has_value(), c.left.has_value());
        if (r) {
            EXPECT_EQ(*r, *c.left);
        } else {
            // Compares just the start, since the base64 and JSON errors go on with the decoder's
            // own words.
            EXPECT_TRUE(auth_error_message(r.error()).starts_with(c.error))
                << auth_error_message(r.error());
        }
    }
}

TEST(TokensNeedRefresh, Thresholds) {
    // Starts on a whole second, so cutting the time to seconds loses nothing and the JWT limits
    // below are exact.
    auto clock = std::make_shared<FakeClock>(kSince - milliseconds{250});
    const std::int64_t now = duration_cast<seconds>(clock->now().time_since_epoch()).count();
    auto expiry_in = [&](milliseconds d) { return format_rfc3339(clock->now() + d); };
    // A JWT needs a refresh with less than a day left: 86400 seconds pass, 86399 do not. A missing
    // or unreadable one needs it too. The bearer limit is an hour and looks at fractions: 3599.5
    // seconds need a refresh, 3600.2 do not. 11:29:59+02:00 is 09:29:59 UTC, one second before the
    // clock. An expiry that cannot be parsed, which includes one without an offset, says nothing,
    // so having a bearer token then decides.
    struct Case {
        const char* name;
        std::optional<std::string> jwt;
        std::optional<std::string> bearer;
        std::optional<std::string> expires;
        bool jwt_needs;
        bool bearer_needs;
    };
    const std::string ok_jwt = jwt_with(fmt::format(R"({{"exp":{}}})", now + 86'400));
    const Case cases[] = {
        {"jwt a day ahead", ok_jwt, "b", expiry_in(hours{2}), false, false},
        {"jwt a second short", jwt_with(fmt::format(R"({{"exp":{}}})", now + 86'399)), "b",
         expiry_in(hours{2}), true, false},
        {"no jwt", std::nullopt, "b", expiry_in(hours{2}), true, false},
        {"broken jwt", "garbage", "b", expiry_in(hours{2}), true, false},
        {"bearer 3599.5 s ahead", ok_jwt, "b", expiry_in(milliseconds{3'599'500}), false, true},
        {"bearer 3600.2 s ahead", ok_jwt, "b", expiry_in(milliseconds{3'600'200}), false, false},
        {"bearer expired", ok_jwt, "b", expiry_in(-hours{1}), false, true},
        {"offset form", ok_jwt, "b", "2026-05-01T11:29:59+02:00", false, true},
        {"unparsable expiry with token", ok_jwt, "b", "tomorrow", false, false},
        {"unparsable expiry without token", ok_jwt, std::nullopt, "tomorrow", false, true},
        {"no expiry without token", ok_jwt, std::nullopt, std::nullopt, false, true},
        {"expiry without offset", ok_jwt, "b", "2026-05-01T09:30:00", false, false},
    };
    for (const auto& c : cases) {
        // A new state for each case keeps tokens of the one before from leaking in.
        SharedAuthState auth;
        auth.clock = clock;
        auth.state.jwt_token = c.jwt;
        auth.state.bearer_token = c.bearer;
        auth.state.bearer_token_expires_at = c.expires;
        const auto needs = tokens_need_refresh(auth);
        EXPECT_EQ(needs.jwt_needs, c.jwt_needs) << c.name;
        EXPECT_EQ(needs.bearer_needs, c.bearer_needs) << c.name;
    }
}

// Walks the fallbacks in order: COMPUTERNAME, USERDOMAIN, the host name, then a fixed text. A
// variable that is set but empty ends the search, so just an unset or unreadable one moves on to
// the next.
TEST(AuthDeviceId, EnvironmentThenHostName) {
    testing::ScopedEnv env;
    env.set("COMPUTERNAME", "");
    env.set("USERDOMAIN", "DOMAIN");
    EXPECT_EQ(auth_device_id(), "") << "an empty COMPUTERNAME still wins";
    env.unset("COMPUTERNAME");
    EXPECT_EQ(auth_device_id(), "DOMAIN");
    // These two bytes are not valid UTF-8, so the value cannot be used as text.
    env.set("COMPUTERNAME", "\xff\xfe");
    EXPECT_EQ(auth_device_id(), "DOMAIN") << "a name that is not text is skipped";
    env.unset("COMPUTERNAME");
    env.unset("USERDOMAIN");
    // The zeroed buffer and the length one short keep a final zero byte, even if the host name is
    // cut off.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    EXPECT_EQ(auth_device_id(), host[0] ? std::string(host) : std::string("UNKNOWN-DEVICE"));
}

}  // namespace
}  // namespace quorvel
