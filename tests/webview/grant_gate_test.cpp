/*
 * Follows a page's message through the bridge: the grant table decides whether a window and page
 * may call a named command, the router parses the message and hands it to a plugin handler or the
 * application dispatch, and the outcome lands on a reply object. The router tests share a fixture
 * that records dispatched names and counts handler runs, so they can show that a refused command
 * had no effect besides its error. The remaining tests cover glob matching, listener bookkeeping
 * and the script text that delivers an event.
 */
#include <gtest/gtest.h>

#include <memory>

#include "fake_reply.h"
#include "webview/bridge_router.h"
#include "webview/grant_table.h"

namespace quorvel {
namespace {

using testing::RecordingReply;

// Window label, then a flag that is false for a foreign page. The refusal tests change one of the
// two at a time.
constexpr CallerInfo kMain{"main", true};

TEST(GrantTable, AdmitsOnlyGrantedPluginCommandsForMain) {
    const auto& grants = GrantTable::application();
    struct Case {
        const char* name;
        bool admitted;
    } cases[] = {
        {"plugin:window|hide", true},
        {"plugin:window|show", true},
        {"plugin:window|set_focus", true},
        {"plugin:window|unminimize", true},
        {"plugin:event|listen", true},
        {"plugin:event|unlisten", true},
        {"plugin:dialog|open", true},
        {"plugin:dialog|save", true},
        {"plugin:notification|notify", true},
        {"plugin:notification|is_permission_granted", true},
        {"plugin:notification|request_permission", true},
        {"plugin:process|exit", true},
        {"plugin:process|restart", true},
        {"plugin:updater|check", true},
        {"plugin:shell|open", true},
        {"plugin:window|on_close_requested", true},
        {"plugin:window|close_request_answered", true},
        {"plugin:window|close", false},
        {"plugin:window|destroy", false},
        {"plugin:window|minimize", false},
        {"plugin:window|set_title", false},
        {"plugin:log|log", false},
        {"plugin:window-state|save_window_state", false},
        // The page never runs programs, so these are not granted at all.
        {"plugin:shell|execute", false},
        {"plugin:shell|spawn", false},
        {"plugin:shell|kill", false},
        {"plugin:shell|stdin_write", false},
        {"plugin:window|hide ", false},
        {"plugin:Window|hide", false},
    };
    // The last two rows, with a trailing space and a capital W, show that names are compared
    // exactly, without trimming or case folding.
    for (const auto& c : cases) {
        // check returns the refusal text, so an empty optional means admitted; hence the negation
        // below.
        auto refused = grants.check(c.name, kMain);
        EXPECT_EQ(!refused.has_value(), c.admitted) << c.name;
        if (refused) {
            EXPECT_EQ(*refused, std::string("Command ") + c.name + " not allowed by ACL");
        }
    }
    // 124 granted names less the four program-running ones, plus the close hold and its answer.
    EXPECT_EQ(grants.size(), 122u);
}

TEST(GrantTable, RefusesOtherWindowsAndForeignPages) {
    const auto& grants = GrantTable::application();
    // The label must match in full and in case: neither the longer "main2" nor "Main" counts as
    // "main".
    EXPECT_TRUE(grants.check("plugin:window|hide", {"main2", true}).has_value());
    EXPECT_TRUE(grants.check("plugin:window|hide", {"Main", true}).has_value());
    EXPECT_TRUE(grants.check("plugin:window|hide", {"main", false}).has_value());
    // The application's own commands are not in the table and pass the gate.
    EXPECT_FALSE(grants.check("get_settings", {"other", false}).has_value());
}

// The pattern comes first and must cover the whole text. A star may match nothing, but a question
// mark takes exactly one character: in "min" it uses up the "i", leaving "in" to match against
// "n".
TEST(GlobMatch, Patterns) {
    EXPECT_TRUE(glob_match("main", "main"));
    EXPECT_FALSE(glob_match("main", "mainx"));
    EXPECT_TRUE(glob_match("ma*", "main"));
    EXPECT_TRUE(glob_match("*", ""));
    EXPECT_TRUE(glob_match("m?in", "main"));
    EXPECT_FALSE(glob_match("m?in", "min"));
}

class RouterTest : public ::testing::Test {
  protected:
    RouterTest()
        : router_(GrantTable::application(),
                  [this](const std::string& name, Json args, const ReplyPtr& reply) {
                      // Recorded before the name is examined, so dispatched_ also holds names this
                      // dispatch turns down by returning false.
                      dispatched_.push_back(name);
                      if (name != "get_settings") return false;
                      reply->resolve(Json{{"echo", args}});
                      return true;
                  }) {
        // Counts its runs, so a test can tell a handler that ran from one that was refused.
        router_.add_plugin_command("plugin:window|hide", [this](const Json&, const ReplyPtr& r) {
            ++hides_;
            r->resolve(Json(nullptr));
        });
    }

    std::shared_ptr<RecordingReply> send(const std::string& message, CallerInfo caller = kMain) {
        auto reply = std::make_shared<RecordingReply>();
        router_.route_message(message, caller, reply);
        // Each message must be answered exactly once, and before route_message returns, since
        // nothing here waits.
        EXPECT_EQ(reply->answers, 1) << message;
        return reply;
    }

    // Constructed before dispatched_ and hides_, which is fine because the lambdas touch them only
    // when a test sends a message, after the whole fixture exists.
    BridgeRouter router_;
    std::vector<std::string> dispatched_;
    int hides_ = 0;
};

TEST_F(RouterTest, AppCommandsReachTheDispatchWithTheirArgs) {
    auto r = send(R"({"cmd":"get_settings","args":{"a":1}})");
    EXPECT_EQ(r->value, (Json{{"echo", {{"a", 1}}}}));
    // Missing args reach the dispatch as an empty object, not as null.
    EXPECT_EQ(send(R"({"cmd":"get_settings"})")->value, (Json{{"echo", Json::object()}}));
}

TEST_F(RouterTest, UnknownNamesRejectAsNotFound) {
    EXPECT_EQ(send(R"({"cmd":"nope","args":{}})")->error, "Command nope not found");
    // Granted, but no native implementation.
    EXPECT_EQ(send(R"({"cmd":"plugin:menu|new","args":{}})")->error,
              "Command plugin:menu|new not found");
}

TEST_F(RouterTest, RefusedPluginCommandsNeverRun) {
    EXPECT_EQ(send(R"({"cmd":"plugin:window|close","args":{"label":"main"}})")->error,
              "Command plugin:window|close not allowed by ACL");
    // This command is granted and has a handler, so the foreign page alone causes the refusal.
    EXPECT_EQ(send(R"({"cmd":"plugin:window|hide"})", {"main", false})->error,
              "Command plugin:window|hide not allowed by ACL");
    EXPECT_EQ(hides_, 0);
    EXPECT_TRUE(dispatched_.empty());
    // The same message from the main page does run the handler, which proves the zero above came
    // from the refusal and not from a missing registration.
    send(R"({"cmd":"plugin:window|hide"})");
    EXPECT_EQ(hides_, 1);
}

TEST_F(RouterTest, ForeignPagesCannotReachAppCommands) {
    // The grant table passes application commands even for foreign callers, so the router has to
    // refuse this one itself.
    EXPECT_EQ(send(R"({"cmd":"get_settings"})", {"main", false})->error,
              "Command get_settings not allowed by ACL");
    EXPECT_TRUE(dispatched_.empty());
}

TEST_F(RouterTest, MalformedMessagesReject) {
    // In order: empty text, text that is not JSON, JSON that is not an object, a missing cmd, and
    // a cmd that is not a string.
    for (const char* m : {"", "not json", "[]", R"({"args":{}})", R"({"cmd":5})"}) {
        EXPECT_EQ(send(m)->error, "invalid bridge message") << m;
    }
}

TEST_F(RouterTest, DeeplyNestedArgsRejectBeforeAnyCommandRuns) {
    const auto nested = [](int depth) {
        return R"({"cmd":"get_settings","args":{"p":)" + std::string(depth, '[') +
               std::string(depth, ']') + "}}";
    };
    EXPECT_FALSE(send(nested(126))->error);  // 128 levels with the message and args objects
    // 127 arrays plus the two enclosing objects make 129 levels, one over the limit.
    EXPECT_EQ(send(nested(127))->error,
              "invalid bridge message: JSON nested deeper than 128 levels");
    EXPECT_EQ(send(nested(100000))->error,
              "invalid bridge message: JSON nested deeper than 128 levels");
    // Only the accepted message with 126 arrays got as far as the dispatch.
    EXPECT_EQ(dispatched_.size(), 1u);
}

// Subscriptions are kept by id under each name, so "a" still has a listener after id 1 leaves and
// loses its last with id 2.
TEST(EventListeners, TracksSubscriptionsPerName) {
    EventListeners l;
    l.listen("a", 1);
    l.listen("a", 2);
    l.unlisten("a", 1);
    EXPECT_TRUE(l.has("a"));
    l.unlisten("a", 2);
    EXPECT_FALSE(l.has("a"));
    l.listen("b", 3);
    l.clear();
    EXPECT_FALSE(l.has("b"));
}

// The name is escaped into a string literal, while the payload is inserted as JSON text that is
// already serialized, with null standing in for an empty one. The leading && makes the script do
// nothing on a page that has not defined the deliver function.
TEST(EventDeliveryScript, QuotesTheNameAndKeepsThePayload) {
    EXPECT_EQ(event_delivery_script("x\"y", R"({"n":1})"),
              R"(window.__QUORVEL_DELIVER__&&window.__QUORVEL_DELIVER__("x\"y",{"n":1});)");
    EXPECT_EQ(event_delivery_script("e", ""),
              "window.__QUORVEL_DELIVER__&&window.__QUORVEL_DELIVER__(\"e\",null);");
}

}  // namespace
}  // namespace quorvel
