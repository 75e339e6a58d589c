// The protocol as the core relies on it: readiness, concurrency, one answer per request, calls to
// the core, clean exit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "common/version.h"
#include "sidecar_process.h"
#include "support/sandbox.h"

namespace quorvel::testing {
namespace {

// Runs the sidecar as a child process and talks to it in lines of JSON, checking what comes back
// on its output. Each test starts its own process in a fresh temporary directory. Requests carry
// an id: send() hands it back, and answer() later waits for the line with that id, so several
// requests can be open at once. Where the order of completion matters, debug.hold parks a request
// on a named gate until debug.release opens it. Lines with sidecar_rpc_id go the other way: there
// the test plays the core and replies with host_rpc_id.
class ProtocolTest : public ::testing::Test {
  protected:
    SidecarSandbox sandbox() const { return SidecarSandbox{dir_.path()}; }
    TempDir dir_;
};

// The object check comes first because value() throws on any other kind of JSON. A line without an
// event reads as "" and does not match.
bool is_event(const Json& l, const char* name) {
    return l.is_object() && l.value("event", "") == name;
}

TEST_F(ProtocolTest, AnnouncesReadyFirstAndEveryLineIsOneProtocolRecord) {
    SidecarProcess sc(sandbox());
    // The predicate accepts anything, so this is the very first line printed. Output ahead of the
    // ready event would fail the next check.
    auto ready = sc.wait_for([](const Json&) { return true; });
    ASSERT_TRUE(ready);
    EXPECT_TRUE(is_event(*ready, "sidecar_ready")) << ready->dump();
    EXPECT_EQ(sc.call("get_version")["version"], QUORVEL_VERSION);
    sc.close_stdin();
    // Waiting for the exit first makes the lines below the whole output, including anything
    // printed while shutting down.
    ASSERT_EQ(sc.wait_exit(), 0);
    for (const auto& raw : sc.raw_lines()) {
        // With exceptions off, a line that is not JSON parses to a discarded value. It then fails
        // is_object(), and the message shows the raw text.
        Json l = Json::parse(raw, nullptr, false);
        ASSERT_TRUE(l.is_object()) << raw;
        EXPECT_TRUE(l.contains("event") || l.contains("id")) << raw;
    }
}

TEST_F(ProtocolTest, SlowRequestsDoNotHoldBackFastOnesAndAnswersComeInCompletionOrder) {
    SidecarProcess sc(sandbox());
    // Gates instead of sleeps fix the order: neither held request can finish before its release is
    // sent, however slow the machine is.
    auto slow = sc.send("debug.hold", {{"gate", "slow"}});
    auto medium = sc.send("debug.hold", {{"gate", "medium"}});
    auto fast = sc.send("get_version");
    ASSERT_TRUE(sc.answer(fast));
    ASSERT_TRUE(sc.answer(sc.send("debug.release", {{"gate", "medium"}})));
    // The medium answer has to be in before the slow gate opens; with both gates open the two
    // could finish in either order.
    ASSERT_TRUE(sc.answer(medium));
    ASSERT_TRUE(sc.answer(sc.send("debug.release", {{"gate", "slow"}})));
    ASSERT_TRUE(sc.answer(slow));
    std::vector<std::uint64_t> order;
    for (const auto& l : sc.lines()) {
        // Events have no id and read as 0. The answers to the two releases do have ids and are
        // filtered out by the comparison.
        const auto id = l.value("id", std::uint64_t{0});
        if (id == fast || id == medium || id == slow) order.push_back(id);
    }
    EXPECT_EQ(order, (std::vector<std::uint64_t>{fast, medium, slow}));
}

// More slow methods than the sidecar has threads for them: the quick ones still answer at once.
TEST_F(ProtocolTest, AFullPoolOfSlowMethodsNeverDelaysAQuickOne) {
    SidecarProcess sc(sandbox());
    // One answered request before the clock starts keeps process start-up out of the first
    // measured round.
    ASSERT_TRUE(sc.answer(sc.send("get_version")));
    std::vector<std::uint64_t> slow;
    for (int i = 0; i < 64; ++i) slow.push_back(sc.send("debug.hold", {{"gate", "slow"}}));
    std::vector<std::chrono::microseconds> took;
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(sc.answer(sc.send("get_version")));
        took.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start));
    }
    // After sorting, index 2 of 5 is the median, so two slow rounds are tolerated: 1, 1, 2, 30 and
    // 40 ms give 2 ms and pass.
    std::sort(took.begin(), took.end());
    EXPECT_LT(took[2], std::chrono::milliseconds(10)) << "median get_version";
    // The release has to get through while the held calls still wait, or none of them could
    // finish. All 64 share one gate, so one release is enough.
    ASSERT_TRUE(sc.answer(sc.send("debug.release", {{"gate", "slow"}})));
    for (auto id : slow) EXPECT_TRUE(sc.answer(id, std::chrono::seconds(10))) << id;
}

TEST_F(ProtocolTest, BadRequestsGetOneErrorAnswerEach) {
    SidecarProcess sc(sandbox());
    EXPECT_EQ(sc.call_error("no_such_method"), "unknown method: no_such_method");
    EXPECT_EQ(sc.call_error("Get_Version"), "unknown method: Get_Version");
    EXPECT_EQ(sc.call_error("set_startup_enabled", {{"enabled", "yes"}}),
              "parameter enabled must be a boolean");
    // Parameters given as an array are refused too; only the presence of an error is checked, not
    // its wording.
    EXPECT_NE(sc.call_error("get_version", Json::array({1})), "");
    sc.send_raw("this is not json");
    sc.send_raw(R"({"id":77})");
    auto last = sc.send("get_version");
    ASSERT_TRUE(sc.answer(last));
    auto bad = sc.answer(77);
    ASSERT_TRUE(bad);
    EXPECT_EQ((*bad)["error"], "unreadable request (it needs an id and a method name)");
    size_t answers = 0;
    for (const auto& l : sc.lines()) answers += l.contains("id") ? 1 : 0;
    // Four call_error requests, id 77 and the last get_version make 6. The line that is not JSON
    // has no id to answer, so it must not add a seventh.
    EXPECT_EQ(answers, 6u);
}

TEST_F(ProtocolTest, LinesNestedTooDeeplyAreAnsweredWithAnErrorAndTheSidecarGoesOn) {
    SidecarProcess sc(sandbox());
    // The brackets balance, so the text is well-formed JSON and its depth is the only ground for
    // refusing it.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    sc.send_raw(R"({"id":41,"method":"save_cover_config","params":{"x":)" + deep + "}}");
    auto refused = sc.answer(41);
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)["error"], "JSON nested deeper than 128 levels");

    // A reply of the core nested as deeply fails the call that waited for it.
    auto id = sc.send("debug.core_call", {{"method", "auth.ping"}});
    auto call = sc.wait_for([](const Json& l) { return l.contains("sidecar_rpc_id"); });
    ASSERT_TRUE(call);
    // The reply is joined as text around the id the sidecar chose, which is why its call has to be
    // read first.
    sc.send_raw(R"({"host_rpc_id":)" + (*call)["sidecar_rpc_id"].dump() + R"(,"result":)" + deep +
                "}");
    EXPECT_EQ((*sc.answer(id))["error"], "JSON nested deeper than 128 levels");
    EXPECT_EQ(sc.call("get_version")["version"], QUORVEL_VERSION);
}

TEST_F(ProtocolTest, CallsTheCoreAndTimesOutOnItsOwn) {
    SidecarProcess sc(sandbox());
    auto id = sc.send("debug.core_call", {{"method", "auth.ping"}, {"params", {{"x", 1}}}});
    auto call = sc.wait_for([](const Json& l) { return l.contains("sidecar_rpc_id"); });
    ASSERT_TRUE(call);
    EXPECT_EQ((*call)["method"], "auth.ping");
    EXPECT_EQ((*call)["params"], (Json{{"x", 1}}));
    // The reply repeats the sidecar's own id as host_rpc_id, which ties it to the waiting call.
    // Its result comes back to the requester under "reply".
    sc.send_raw(Json{{"host_rpc_id", (*call)["sidecar_rpc_id"]},
                     {"result", {{"echo", {{"x", 1}}}, {"pong", true}}}}
                    .dump());
    auto reply = sc.answer(id);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["result"]["reply"]["pong"], true);

    auto refused = sc.send("debug.core_call", {{"method", "auth.nope"}});
    // The search goes on from where the last one stopped, so it finds this second call and not the
    // first again.
    auto call2 = sc.wait_for([](const Json& l) { return l.contains("sidecar_rpc_id"); });
    ASSERT_TRUE(call2);
    sc.send_raw(Json{{"host_rpc_id", (*call2)["sidecar_rpc_id"]}, {"error", "unknown"}}.dump());
    EXPECT_EQ((*sc.answer(refused))["error"], "unknown");

    // No reply: this call times out while other requests are answered meanwhile.
    auto unanswered =
        sc.send("debug.core_call", {{"method", "auth.get_state"}, {"timeout_ms", 200}});
    EXPECT_EQ(sc.call("get_version")["version"], QUORVEL_VERSION);
    auto timed_out = sc.answer(unanswered);
    ASSERT_TRUE(timed_out);
    EXPECT_EQ((*timed_out)["error"], "core call auth.get_state timed out after 200 ms");
}

TEST_F(ProtocolTest, PayloadsNeverLookLikeACallToTheCore) {
    SidecarProcess sc(sandbox());
    sc.call("add_contact", {{"name", "sidecar_rpc_id"}, {"fax", "5551234567"}});
    auto id = sc.send("get_contacts");
    ASSERT_TRUE(sc.answer(id));
    // The raw text is searched, not the parsed value: the name must be written in an escaped
    // spelling, so that a plain search for the quoted key finds only real calls to the core.
    for (const auto& raw : sc.raw_lines()) {
        EXPECT_EQ(raw.find("\"sidecar_rpc_id\""), std::string::npos) << raw;
    }
    // The value itself is unchanged once parsed.
    EXPECT_EQ((*sc.answer(id))["result"]["contacts"][0]["name"], "sidecar_rpc_id");
}

TEST_F(ProtocolTest, ExitsCleanlyWhenStandardInputCloses) {
    SidecarProcess sc(sandbox());
    // The input closes while this request is still asleep, so the exit has to wait for it.
    auto pending = sc.send("debug.sleep", {{"ms", 100}});
    sc.close_stdin();
    EXPECT_EQ(sc.wait_exit(), 0);
    // No waiting time is needed: the process is gone, so the answer is either in its output
    // already or will not come.
    EXPECT_TRUE(sc.answer(pending, std::chrono::milliseconds(0)))
        << "a request already running is still answered";
}

}  // namespace
}  // namespace quorvel::testing
