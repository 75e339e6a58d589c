#include "commands/sidecar_commands.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// Answers every request from a script and remembers what it was asked.
class ScriptedSidecar final : public SidecarClient {
  public:
    bool is_ready() const override { return ready; }
    void request_async(std::string_view method, Json params, std::chrono::milliseconds timeout,
                       SidecarCallback done) override {
        // The callback runs inside this call, on the caller's stack. run_sidecar_rpc relies on
        // that.
        done(scripted_reply(method, std::move(params), timeout));
    }
    SidecarOutcome scripted_reply(std::string_view method, Json params,
                                  std::chrono::milliseconds timeout) {
        last_method = method;
        last_params = params;
        last_timeout = timeout;
        return answer;
    }

    // The tests leave this false and still expect answers, so the command must not make a call
    // depend on is_ready().
    bool ready = false;
    // By default a call succeeds with JSON null; a test that wants an error assigns an unexpected
    // value.
    tl::expected<Json, SidecarError> answer = Json(nullptr);
    // An owned copy, because the string_view passed in need not outlive the call.
    std::string last_method;
    Json last_params;
    std::chrono::milliseconds last_timeout{};
};

// The fake answers at once, so the command has finished when this returns.
CommandResult run_sidecar_rpc(const Json& args, const CommandContext& ctx) {
    // Starts as an error, so a completion that is never called cannot pass for a success.
    CommandResult out = tl::unexpected(std::string("not answered"));
    // The completion writes to a local by reference. That holds only while the answer comes before
    // this function returns; a fake that answered later would write to a dead variable.
    start_sidecar_rpc(args, ctx,
                      Completion("sidecar_rpc", [&](CommandResult r) { out = std::move(r); }));
    return out;
}

TEST(SidecarRpcCommand, TimeOutsByExactMethodName) {
    for (const char* slow :
         {"scan", "get_fax_pdf", "download_fax", "list_scanners", "get_fax_pages"}) {
        EXPECT_EQ(rpc_timeout_for(slow), 90s) << slow;
    }
    // Near misses get the ordinary 30 seconds: other case, a trailing blank, an empty name and a
    // longer name that begins with a listed one.
    for (const char* other : {"Scan", "scan ", "poll_now", "", "get_fax_pdfs"}) {
        EXPECT_EQ(rpc_timeout_for(other), 30s) << other;
    }
}

TEST(SidecarRpcCommand, PassesTheCallOnAndTheAnswerBack) {
    auto sidecar = std::make_shared<ScriptedSidecar>();
    CommandContext ctx{nullptr, sidecar, nullptr};
    sidecar->answer = Json::parse(R"({"b":1,"a":[true]})");

    auto r = run_sidecar_rpc(Json{{"method", "scan"}, {"params", {{"dpi", 300}}}}, ctx);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->dump(), R"({"a":[true],"b":1})");
    EXPECT_EQ(sidecar->last_method, "scan");
    EXPECT_EQ(sidecar->last_params, (Json{{"dpi", 300}}));
    EXPECT_EQ(sidecar->last_timeout, 90s);

    ASSERT_TRUE(run_sidecar_rpc(Json{{"method", "poll_now"}}, ctx));
    EXPECT_TRUE(sidecar->last_params.is_null());
    EXPECT_EQ(sidecar->last_timeout, 30s);

    // The page shows a refusal as the sidecar worded it; the time-out and exit texts stay, as
    // the page tells them apart by those words.
    struct Case {
        SidecarError error;
        const char* page_text;
    } cases[] = {
        {{SidecarError::Kind::Timeout, "scan (90s)"}, "RPC timeout after scan (90s)"},
        {{SidecarError::Kind::Remote, "No application on this computer can open folders."},
         "No application on this computer can open folders."},
        {{SidecarError::Kind::Remote, "unknown method: nope"}, "unknown method: nope"},
        {{SidecarError::Kind::Exited, "exit code: 1"}, "sidecar process has exited (exit code: 1)"},
    };
    for (const Case& c : cases) {
        sidecar->answer = tl::unexpected(c.error);
        EXPECT_EQ(run_sidecar_rpc(Json{{"method", "scan"}}, ctx).error(), c.page_text);
    }
}

TEST(SidecarRpcCommand, RejectsBadArgumentsAndAMissingSidecar) {
    auto sidecar = std::make_shared<ScriptedSidecar>();
    CommandContext ctx{nullptr, sidecar, nullptr};
    EXPECT_EQ(run_sidecar_rpc(Json::object(), ctx).error(),
              "invalid args `method` for command `sidecar_rpc`: command sidecar_rpc missing "
              "required key method");
    EXPECT_NE(run_sidecar_rpc(Json{{"method", 3}}, ctx).error().find("invalid args `method`"),
              std::string::npos);

    // The arguments are valid here, so the missing client alone causes the error, which still
    // arrives through the completion.
    CommandContext none{nullptr, nullptr, nullptr};
    EXPECT_EQ(run_sidecar_rpc(Json{{"method", "scan"}}, none).error(),
              "state not managed for field `sidecar` on command `sidecar_rpc`. You must call "
              "`.manage()` before using this command");
}

TEST(SidecarRpcCommand, IsInTheCommandTableAsAsync) {
    const auto& table = command_table();
    auto it = std::find_if(table.begin(), table.end(),
                           [](const CommandDef& d) { return d.name == "sidecar_rpc"; });
    // Stops the test before the end iterator could be dereferenced.
    ASSERT_NE(it, table.end());
    EXPECT_EQ(it->exec, CommandExec::Async);
}

}  // namespace
}  // namespace quorvel
