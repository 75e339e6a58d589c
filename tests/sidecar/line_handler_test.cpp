/*
 * Feeds lines of sidecar output to handle_sidecar_line and checks where they end up: answers with
 * the waiting request, events in the recorder, calls from the sidecar in calls_, and rejected
 * lines in the log. No sidecar runs; the channel writes its requests into a pipe that the test
 * reads. A test that needs an answer starts a request, reads its line from the pipe, then hands in
 * a line with the same id. Ids start at 1 for each fresh channel, which lets the tests write them
 * out.
 */
#include "sidecar/line_handler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>

#include "event_recorder.h"
#include "sidecar/line_reader.h"
#include "support/sandbox.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// A channel whose stdin is a pipe the test reads, so it can see each request go out.
class LineHandling : public testing::SandboxTest {
  protected:
    void SetUp() override {
        SandboxTest::SetUp();
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        sidecar_stdin_.reset(fds[0]);
        // The channel takes over the write end. The read end stays with sidecar_stdin_, and
        // reader_ is given just its number, so sidecar_stdin_ must stay open as long as reader_ is
        // used.
        channel_.attach_stdin(UniqueFd(fds[1]));
        reader_ = LineReader(sidecar_stdin_.get());
    }

    // One request, waited for.
    SidecarOutcome wait_request(std::chrono::milliseconds timeout) {
        // The callback refers to this local promise, which is sound because the function does not
        // return until the callback has set it. A request whose callback never ran would block
        // here for good.
        std::promise<SidecarOutcome> answer;
        channel_.request("m", nullptr, timeout,
                         [&](SidecarOutcome r) { answer.set_value(std::move(r)); });
        return answer.get_future().get();
    }

    // Starts a request and returns once its line has been written (it is then pending).
    std::future<tl::expected<Json, SidecarError>> start_request(
        std::chrono::milliseconds timeout = 5s) {
        // wait_request blocks until an answer or a timeout, so it runs on its own thread while
        // this one reads the line. An answer handed in before that line is out could find no
        // pending request.
        auto f = std::async(std::launch::async, [this, timeout] { return wait_request(timeout); });
        auto line = reader_.next_line();
        EXPECT_TRUE(line && *line);
        return f;
    }

    void handle(std::string_view line) {
        handle_sidecar_line(line, channel_, events_,
                            [this](SidecarRpcRequest c) { calls_.push_back(std::move(c)); });
    }

    UniqueFd sidecar_stdin_;
    LineReader reader_{-1};
    SidecarChannel channel_{UniqueFd(), 1s};
    sidecar_test::EventRecorder events_;
    std::vector<SidecarRpcRequest> calls_;
};

TEST_F(LineHandling, AnswersReachTheirCaller) {
    struct Case {
        std::string answer;
        tl::expected<Json, SidecarError> expected;
    };
    using K = SidecarError::Kind;
    // The % is replaced by the current id. A null error counts as absent, a real error wins over a
    // result, an error object becomes its JSON text, and a line with neither field yields null.
    const Case cases[] = {
        {R"({"id":%,"result":1})", Json(1)},
        {R"({"id":%,"result":1,"error":null})", Json(1)},
        {R"({"id":%,"error":"e","result":2})", tl::unexpected(SidecarError{K::Remote, "e"})},
        {R"({"id":%,"error":{"code":3}})",
         tl::unexpected(SidecarError{K::Remote, R"({"code":3})"})},
        {R"({"id":%})", Json(nullptr)},
        {R"({"event":"poll","id":%})", Json(nullptr)},  // an id makes it an answer
    };
    // Follows the channel's own numbering, one request per case: the first case answers id 1, the
    // second id 2. Out of step, a request would go unanswered until its five seconds ran out.
    std::uint64_t id = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        auto f = start_request();
        std::string line = c.answer;
        line.replace(line.find('%'), 1, std::to_string(id++));
        handle(line);
        auto got = f.get();
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(*got, *c.expected);
        } else {
            EXPECT_EQ(sidecar_error_message(got.error()),
                      sidecar_error_message(c.expected.error()));
        }
    }
    // The case that also names an event was used up as an answer and not relayed too.
    EXPECT_TRUE(events_.all().empty());
    EXPECT_EQ(channel_.pending_count(), 0u);
}

// A caller that takes its result as text gets the sidecar's own text when the line has the
// sidecar's layout, and the value's text otherwise; one that takes a value always gets a value.
TEST_F(LineHandling, TextCallersGetTheResultAsTheSidecarWroteIt) {
    auto text_request = [this] {
        // This lambda returns before the answer arrives, so the callback shares ownership of the
        // promise to keep it alive until then.
        auto answer = std::make_shared<std::promise<SidecarTextOutcome>>();
        auto got = answer->get_future();
        channel_.request_text("m", nullptr, 5s,
                              [answer](SidecarTextOutcome r) { answer->set_value(std::move(r)); });
        auto line = reader_.next_line();
        EXPECT_TRUE(line && *line);
        return got;
    };
    auto as_written = text_request();
    handle(R"({"id":1,"result":{"b": 1, "a":"\u00e9"}})");
    EXPECT_EQ(*as_written.get(), R"({"b": 1, "a":"\u00e9"})");

    auto other_layout = text_request();
    handle(R"({"result":{"b": 1},"id":2})");
    // With the id last the line is parsed in full, and writing the value out again drops the
    // space.
    EXPECT_EQ(*other_layout.get(), R"({"b":1})");

    auto refused = text_request();
    handle(R"({"id":3,"error":"no such contact"})");
    auto refusal = refused.get();
    ASSERT_FALSE(refusal);
    EXPECT_EQ(sidecar_error_message(refusal.error()), "sidecar returned error: no such contact");

    auto too_deep = text_request();
    // The record object is one level and the arrays add 128, which makes 129 and passes the limit
    // by one.
    handle(R"({"id":4,"result":)" + std::string(128, '[') + std::string(128, ']') + "}");
    auto deep = too_deep.get();
    ASSERT_FALSE(deep);
    EXPECT_EQ(sidecar_error_message(deep.error()),
              "sidecar returned error: JSON nested deeper than 128 levels");

    // The same spaced layout as the first text case, but this caller receives a parsed value, so
    // spacing plays no part in the comparison.
    auto value = start_request();
    handle(R"({"id":5,"result":{"b": 1}})");
    EXPECT_EQ(*value.get(), (Json{{"b", 1}}));
    EXPECT_EQ(channel_.pending_count(), 0u);
}

TEST_F(LineHandling, AnAnswerNestedTooDeeplyFailsItsCaller) {
    auto f = start_request();
    // The id is still read from a line this deep, which lets the caller fail at once with a reason
    // instead of waiting for its timeout.
    handle(R"({"id":1,"result":)" + std::string(100000, '[') + std::string(100000, ']') + "}");
    auto got = f.get();
    ASSERT_FALSE(got);
    EXPECT_EQ(sidecar_error_message(got.error()),
              "sidecar returned error: JSON nested deeper than 128 levels");
    // Neither relayed as an event nor taken for a call.
    handle(R"({"event":"e","data":)" + std::string(200, '[') + std::string(200, ']') + "}");
    EXPECT_TRUE(events_.all().empty());
    EXPECT_TRUE(calls_.empty());
}

TEST_F(LineHandling, AnswerForNobodyChangesNothing) {
    handle(R"({"id":5,"result":1})");
    EXPECT_TRUE(events_.all().empty());
    EXPECT_TRUE(calls_.empty());
    EXPECT_TRUE(logged("WARN", "sidecar response for unknown id=5"));
}

TEST_F(LineHandling, EventsAreRelayedUnderTheirOwnNames) {
    EXPECT_FALSE(channel_.is_ready());
    handle(R"({"event":"fax_received","data":{"id":"9","b":[1]}})");
    // Handled twice over: it marks the channel ready and is relayed like other events.
    handle(R"({"event":"sidecar_ready"})");
    handle(R"({"id":"5","result":1})");  // no usable id, no event: dropped
    handle("plain text");
    handle(R"({"event":"a b"})");                            // not a name the page accepts
    handle(R"({"event":"x","data":{"sidecar_rpc_id":1}})");  // probe fires, not a call
    EXPECT_TRUE(channel_.is_ready());

    auto all = events_.all();
    // Six lines went in and two came out. The last one names a usable event, yet the nested
    // sidecar_rpc_id gets it logged and kept back.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].name, "fax_received");
    EXPECT_EQ(all[0].payload, R"({"b":[1],"id":"9"})");
    EXPECT_EQ(all[1].name, "sidecar_ready");
    // An event without data is relayed with the JSON text null, not with an empty payload.
    EXPECT_EQ(all[1].payload, "null");
    EXPECT_TRUE(calls_.empty());

    EXPECT_TRUE(logged("INFO", "sidecar_ready received"));
    EXPECT_TRUE(log_contains("failed to emit sidecar event a b: Event name must include only"));
    EXPECT_TRUE(logged("WARN", R"(sidecar stdout had sidecar_rpc_id but failed to parse: )"
                               R"({"event":"x","data":{"sidecar_rpc_id":1}})"));
    // Set after the checks above, so the failure logged for "a b" is known to come from its name
    // and not from the recorder.
    events_.fail_with("window gone");
    handle(R"({"event":"notification"})");
    EXPECT_TRUE(logged("WARN", "failed to emit sidecar event notification: window gone"));
}

TEST_F(LineHandling, CallsFromTheSidecarAreHandedOn) {
    handle(R"({"sidecar_rpc_id":3,"method":"auth.ping"})");
    // Keys may come in any order, and params may be left out, as in the line before, which reads
    // as null.
    handle(R"({"method":"auth.get_state","params":{"a":1},"sidecar_rpc_id":4})");
    ASSERT_EQ(calls_.size(), 2u);
    EXPECT_EQ(calls_[0].sidecar_rpc_id, 3u);
    EXPECT_TRUE(calls_[0].params.is_null());
    EXPECT_EQ(calls_[1].method, "auth.get_state");
    EXPECT_TRUE(events_.all().empty());
}

TEST_F(LineHandling, EndOfOutputFailsEveryWaitingCall) {
    auto a = start_request();
    auto b = start_request();
    // Both requests are known to be pending here, because start_request returns after their lines
    // were read. That makes this call the one that ends them.
    channel_.fail_all_pending("sidecar exited (stdout EOF)");
    for (auto* f : {&a, &b}) {
        auto r = f->get();
        ASSERT_FALSE(r);
        EXPECT_EQ(sidecar_error_message(r.error()),
                  "sidecar returned error: sidecar exited (stdout EOF)");
    }
}

TEST_F(LineHandling, TimeOutRemovesTheCallAndALateAnswerIsDropped) {
    // Nobody answers, so get returns when the 20ms are up, and by then the entry has left the
    // pending table.
    auto f = start_request(20ms);
    auto r = f.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(sidecar_error_message(r.error()), "RPC timeout after m (20ms)");
    EXPECT_EQ(channel_.pending_count(), 0u);
    // Id 1 is the request that has just timed out. Its answer has no taker and must not turn into
    // an event.
    handle(R"({"id":1,"result":1})");
    EXPECT_TRUE(events_.all().empty());
}

TEST_F(LineHandling, RequestsFailAtOnceOnceGoneOrClosed) {
    // With stdin closed a request fails through its callback and leaves no pending entry behind.
    channel_.close_stdin();
    auto r = wait_request(5s);
    ASSERT_FALSE(r);
    EXPECT_EQ(sidecar_error_message(r.error()),
              "sidecar process has exited (stdin already closed)");
    EXPECT_EQ(channel_.pending_count(), 0u);

    channel_.set_exit_reason("stdout EOF");
    // A second reason is refused with false, so the message below still names stdout EOF, which
    // has also replaced the text about closed stdin.
    EXPECT_FALSE(channel_.set_exit_reason("process wait: exit code: 1"));  // first one wins
    r = wait_request(5s);
    EXPECT_EQ(sidecar_error_message(r.error()), "sidecar process has exited (stdout EOF)");

    // Replies to the sidecar have their own wording and name the closed stdin even though an exit
    // reason is set.
    auto reply = channel_.write_reply(1, Json(1));
    ASSERT_FALSE(reply);
    EXPECT_EQ(sidecar_error_message(reply.error()),
              "stdin write failed: stdin already closed when replying to sidecar RPC");
}

}  // namespace
}  // namespace quorvel
