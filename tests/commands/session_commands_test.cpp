#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "auth/session_fixture.h"
#include "commands/command_table.h"
#include "common/service_urls.h"

namespace quorvel::testing {
namespace {

using standins::Scripted;
namespace account_ep = standins::account;

class SessionCommandsTest : public SessionFixture {
  protected:
    // The base set-up has to run first, because the state below shares the objects it made. The
    // null in the context is the sidecar client, which these commands do without.
    void SetUp() override {
        SessionFixture::SetUp();
        auto state = std::make_shared<AppState>();
        state->global = global;
        state->device = ConfigStore::load(device_config(), "Device");
        state->auth = auth;
        state->http = http;
        ctx = CommandContext{state, nullptr, events};
    }

    // Runs the first table entry with this name on the calling thread, so the result is complete
    // on return. An unknown name marks the test as failed and still returns an error, which the
    // caller's own checks then meet.
    CommandResult call(const std::string& name, const Json& args) {
        for (const auto& def : command_table()) {
            if (def.name == name) {
                EXPECT_EQ(def.exec, CommandExec::Blocking);
                return def.run(args, ctx);
            }
        }
        ADD_FAILURE() << "no command " << name;
        return tl::unexpected(std::string("missing"));
    }

    CommandContext ctx;
};

TEST_F(SessionCommandsTest, InitializeSessionConnectsAndTellsThePage) {
    auto result = call("initialize_session", {{"domain", kFaxUser}, {"token", kAccountToken}});

    // This has to be an ASSERT, since the lines below dereference the result.
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["ok"], true);
    EXPECT_TRUE((*result)["error"].is_null());
    EXPECT_EQ((*result)["result"]["domain_uuid"], account_info.domain_uuid);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ((*result)["result"]["all_fax_numbers"], (OrderedJson{"5555550100", "5555550101"}));
    // The session token stays in the core.
    EXPECT_FALSE((*result)["result"].contains("jwt_token"));
    // Searching the whole reply text also catches the token under another key or inside a longer
    // string.
    EXPECT_EQ(result->dump().find(*cache().jwt_token), std::string::npos);
    EXPECT_EQ(result->begin().key(), "ok");

    const auto reloaded = events->named("config_reloaded");
    ASSERT_EQ(reloaded.size(), 1u);
    EXPECT_EQ(reloaded[0].text, "null");
    EXPECT_EQ(saved_global()["Account"]["fax_user"], kFaxUser);
}

TEST_F(SessionCommandsTest, ARejectedAccountTokenIsAnsweredInBand) {
    auto result = call("initialize_session", {{"domain", kFaxUser}, {"token", "0000000000"}});

    // A refused token is not a rejected command: the result holds a value, and the failure is told
    // by its ok field.
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["ok"], false);
    // The user reads the cause in plain words; the log keeps the account module's own text.
    EXPECT_EQ((*result)["error"],
              "The account or token was not accepted. Check the fax user and the authentication "
              "token, then connect again.");
    EXPECT_TRUE((*result)["result"].is_null());
    // The page reloads its configuration on this event, so a failed connect must not send it.
    EXPECT_TRUE(events->named("config_reloaded").empty());
    EXPECT_TRUE(log_contains("initialize_session failed: /init failed: "));
}

// With no account service configured the wizard's connect says so, and nothing is sent to the
// build's placeholder address.
TEST_F(SessionCommandsTest, ConnectWithoutAConfiguredAddressSaysSoAndSendsNothing) {
    if (!is_placeholder_url(service_default_url(Service::Qvapi))) {
        GTEST_SKIP() << "this build names its account service";
    }
    env_.unset("QUORVEL_QVAPI_URL");
    auto result = call("initialize_session", {{"domain", kFaxUser}, {"token", kAccountToken}});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["ok"], false);
    EXPECT_EQ((*result)["error"],
              "No address is configured for the account service: an administrator sets "
              "\"qvapi_base_url\" in the \"Services\" section of the settings shared by every user "
              "of this computer (" +
                  global_config().string() + ").");
    EXPECT_TRUE(events->named("network_error").empty());
}

TEST_F(SessionCommandsTest, MissingOrMistypedArgumentsRejectBeforeAnythingIsSent) {
    struct Case {
        Json args;
        std::string error;
    } cases[] = {
        {{{"token", kAccountToken}},
         "invalid args `domain` for command `initialize_session`: command initialize_session "
         "missing "
         "required key domain"},
        {{{"domain", kFaxUser}, {"token", 1234567890}},
         "invalid args `token` for command `initialize_session`: invalid type: number, expected "
         "string"},
    };
    for (const auto& c : cases) {
        auto result = call("initialize_session", c.args);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
    }
    // The list must be empty after both cases, so the arguments are checked before the first
    // request goes out.
    EXPECT_TRUE(account->requests().empty());
}

TEST_F(SessionCommandsTest, RetrieveTokenEmitsTheExpiryUnchanged) {
    // Connecting comes first, because the command needs the session token; the bearer reply is
    // scripted afterwards for the command's own request.
    connect();
    account->script(
        account_ep::kBearer,
        Scripted::reply(200, R"({"bearer_token":"b1","expires_at":"2026-05-01T10:30:00.5Z"})"));

    auto result = call("retrieve_token", Json::object());

    ASSERT_TRUE(result);
    // Comparing the full text pins the key order and shows that the reply has no result key.
    EXPECT_EQ(result->dump(), R"({"ok":true,"error":null})");
    const auto refreshed = events->named("token_refreshed");
    ASSERT_EQ(refreshed.size(), 1u);
    // The fraction keeps its single digit. Parsing the time and writing it again with
    // format_rfc3339 would give .500Z, so the server's text has to be passed on as it came.
    EXPECT_EQ(refreshed[0].text, R"({"bearer_token_expires":"2026-05-01T10:30:00.5Z"})");
}

TEST_F(SessionCommandsTest, RetrieveTokenWithoutAnAccountReportsInBand) {
    auto result = call("retrieve_token", Json::object());

    ASSERT_TRUE(result);
    // Without connect() there is no session token. The reply tells the user what to do, and the
    // log line checked below names the technical cause.
    EXPECT_EQ(
        result->dump(),
        R"x({"ok":false,"error":"This device is not connected to an account. Enter the fax user and the authentication token in Settings."})x");
    EXPECT_TRUE(events->named("token_refreshed").empty());
    EXPECT_TRUE(
        logged("WARN", "retrieve_token failed: no JWT token in state (user must authenticate)"));
}

TEST_F(SessionCommandsTest, RetrieveTokenDoesNotWaitForTheRefreshLock) {
    connect();
    // The lock is taken after connect(), so only the command runs under it. The command runs on
    // this same thread, so waiting for the lock would mean waiting for its own holder.
    std::lock_guard held(http->refresh_lock());
    auto result = call("retrieve_token", Json::object());
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["ok"], true);
}

}  // namespace
}  // namespace quorvel::testing
