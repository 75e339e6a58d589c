// The bridge against a real child: the scriptable fake sidecar (tests/sidecar_fake).
#include "sidecar/sidecar_handle.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "auth/auth_state.h"
#include "event_recorder.h"
#include "support/sandbox.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// Turns raw bytes into the text fake.raw and fake.stderr expect, high half of each byte first:
// "\xff\n" becomes "ff0a". The loop variable is unsigned so that bytes from 0x80 up index the
// digit table with 0 to 15 and not with a negative number.
std::string hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Each test gets a fresh recorder and state, but no process: handle_ stays null until start() has
// run, and call() and error_of() dereference it unchecked.
class SidecarHandleTest : public testing::SandboxTest {
  protected:
    void start(SidecarOptions options = {}) {
        // Sidecars told to outlive their input must not hold a test for the real grace periods.
        options.exit_grace = std::min<std::chrono::milliseconds>(options.exit_grace, 100ms);
        // The caps only shorten: a test that asks for 50ms keeps 50ms.
        options.term_grace = std::min<std::chrono::milliseconds>(options.term_grace, 100ms);
        auto h = start_sidecar(QUORVEL_FAKE_SIDECAR, events_, state_, std::move(options));
        // ASSERT_TRUE needs a function returning void, which is why the handle goes into handle_
        // instead of being returned.
        ASSERT_TRUE(h) << sidecar_error_message(h.error());
        handle_ = *h;
    }
    tl::expected<Json, SidecarError> call(std::string_view method, Json params = nullptr,
                                          std::chrono::milliseconds timeout = 10s) {
        return handle_->request(method, std::move(params), timeout);
    }
    // A call that unexpectedly succeeds yields "(no error)", so the comparison in the test fails
    // with a readable text instead of reading an error that is not there.
    std::string error_of(std::string_view method, Json params = nullptr,
                         std::chrono::milliseconds timeout = 10s) {
        auto r = call(method, std::move(params), timeout);
        return r ? "(no error)" : sidecar_error_message(r.error());
    }

    std::shared_ptr<sidecar_test::EventRecorder> events_ =
        std::make_shared<sidecar_test::EventRecorder>();
    std::shared_ptr<AppState> state_ = [] {
        auto s = std::make_shared<AppState>();
        s->auth = std::make_shared<SharedAuthState>();
        return s;
    }();
    std::shared_ptr<SidecarHandle> handle_;
};

TEST_F(SidecarHandleTest, SpawnFailuresCarryTheSystemText) {
    auto missing = start_sidecar("/nonexistent/fax-sidecar", events_, state_);
    ASSERT_FALSE(missing);
    EXPECT_EQ(sidecar_error_message(missing.error()),
              "spawn failed: No such file or directory (os error 2)");

    // The process id in the name keeps test processes running side by side from sharing the file.
    const auto not_exec =
        std::filesystem::temp_directory_path() / ("quorvel-not-exec-" + std::to_string(::getpid()));
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // spawn. It is created without execute permission, which gives error 13 where a missing file
    // gives 2.
    std::ofstream(not_exec) << "plain";
    auto denied = start_sidecar(not_exec, events_, state_);
    // Removed before the assertions, so a failing one leaves no file behind.
    std::filesystem::remove(not_exec);
    ASSERT_FALSE(denied);
    EXPECT_EQ(sidecar_error_message(denied.error()),
              "spawn failed: Permission denied (os error 13)");
}

TEST_F(SidecarHandleTest, RequestsEventsAndReadiness) {
    start();
    EXPECT_TRUE(logged("INFO", "sidecar spawned, pid=" + std::to_string(handle_->pid())));
    // A spawned process is not yet a ready one; readiness comes with the sidecar_ready event
    // further down.
    EXPECT_FALSE(handle_->is_ready());
    EXPECT_EQ(*call("echo", Json{{"b", 1}, {"a", 2}}), (Json{{"a", 2}, {"b", 1}}));
    EXPECT_EQ(error_of("nope"), "sidecar returned error: unknown method: nope");

    ASSERT_TRUE(call("fake.set", {{"method", "get_cover_config"}, {"result", {{"x", 1}}}}));
    EXPECT_EQ(*call("get_cover_config"), (Json{{"x", 1}}));

    ASSERT_TRUE(call("fake.emit", {{"event", "sidecar_ready"}}));
    // No wait is needed: the fake writes the event before its answer on the same pipe, so the
    // event has been read by the time the call returns.
    EXPECT_TRUE(handle_->is_ready());
    ASSERT_TRUE(call("fake.emit", {{"event", "receiver_pass_complete"}, {"data", {{"n", 2}}}}));
    auto all = events_->all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].name, "sidecar_ready");
    EXPECT_EQ(all[0].payload, "null");
    EXPECT_EQ(all[1].name, "receiver_pass_complete");
    EXPECT_EQ(all[1].payload, R"({"n":2})");
}

TEST_F(SidecarHandleTest, BlankAndCrlfLinesAndAFinalLineWithoutLineFeed) {
    start();
    // Three lines go out: one of blanks and a tab, one empty, and one event padded with spaces,
    // all ending in CRLF. The first two must be skipped without ending the reading.
    ASSERT_TRUE(
        call("fake.raw", {{"hex", hex(" \t \r\n\r\n  {\"event\":\"crlf\",\"data\":1}  \r\n")}}));
    ASSERT_TRUE(events_->wait_for("crlf"));
    EXPECT_EQ(events_->named("crlf")[0].payload, "1");

    // With "exit" the fake leaves right after the raw bytes, so this call gets no answer and the
    // event stays without its line feed.
    EXPECT_FALSE(call("fake.raw", {{"hex", hex("{\"event\":\"last\"}")}, {"then", "exit"}}));
    ASSERT_TRUE(events_->wait_for("sidecar_exited"));
    auto all = events_->all();
    // Entry 0 is the crlf event from above. The unterminated line has to be delivered before the
    // exit is announced, hence the fixed positions 1 and 2.
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[1].name, "last");
    EXPECT_EQ(all[2].name, "sidecar_exited");
    EXPECT_EQ(all[2].payload, "null");
}

TEST_F(SidecarHandleTest, EndOfOutputFailsEveryWaitingCallOnce) {
    start();
    ASSERT_TRUE(call("fake.set", {{"method", "hang"}, {"no_reply", true}}));
    // The fake counts down on each unanswered call, 3 to 2 to 1 to 0, and exits with code 1 at
    // zero, so all three calls are waiting when the output ends.
    ASSERT_TRUE(call("fake.exit_after_hanging", {{"count", 3}, {"code", 1}}));
    std::vector<std::string> errors(3);
    std::vector<std::thread> callers;
    // Each thread writes to its own element; the vector has its full size beforehand, so the
    // references stay valid.
    for (auto& e : errors) callers.emplace_back([&] { e = error_of("hang"); });
    for (auto& t : callers) t.join();
    for (const auto& e : errors) {
        EXPECT_EQ(e, "sidecar returned error: sidecar exited (stdout EOF)");
    }
    EXPECT_EQ(events_->named("sidecar_exited").size(), 1u);

    // Whichever came first: the end of output or the process's exit.
    const auto reason = handle_->exit_reason().value_or("");
    EXPECT_TRUE(reason == "stdout EOF" || reason == "process wait: exit code: 1") << reason;
    EXPECT_EQ(error_of("echo"), "sidecar process has exited (" + reason + ")");
}

TEST_F(SidecarHandleTest, InvalidUtf8OnStdoutStopsReadingAndLeavesCallsToTheirTimeOut) {
    start();
    // The fake does answer after the bad bytes, but by then nobody reads its output, so the call
    // runs into its own 100ms limit.
    EXPECT_EQ(error_of("fake.raw", {{"hex", hex("\xff\n")}}, 100ms),
              "RPC timeout after fake.raw (100ms)");
    EXPECT_EQ(handle_->wait_gone(10s), "stdout read error: stream did not contain valid UTF-8");
    EXPECT_EQ(error_of("echo"),
              "sidecar process has exited (stdout read error: stream did not contain valid UTF-8)");
    // A read error, unlike the end of output, is not announced to the listeners as an exit.
    EXPECT_TRUE(events_->named("sidecar_exited").empty());
    EXPECT_TRUE(logged("ERROR", "sidecar stdout read error: stream did not contain valid UTF-8"));
}

TEST_F(SidecarHandleTest, InvalidUtf8OnStderrLeavesStdoutAlone) {
    start();
    ASSERT_TRUE(call("fake.stderr", {{"hex", hex("warming up\n\xfe\xff\nmore\n")}}));
    EXPECT_EQ(*call("echo", 7), Json(7));
    EXPECT_EQ(handle_->exit_reason(), std::nullopt);
    // The stderr reader runs on its own thread and may trail the stdout answer.
    bool seen = false;
    // Polls for at most 500 times 10ms, about five seconds, and stops at the first sighting.
    for (int i = 0; i < 500 && !(seen = logged("WARN", "[sidecar stderr] warming up")); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(seen);
    // The line after the invalid bytes must not show up: stderr reading ends at the bad line while
    // requests go on.
    EXPECT_FALSE(log_contains("more"));
}

TEST_F(SidecarHandleTest, TimeOutTextAndALateAnswerIsDropped) {
    start();
    ASSERT_TRUE(call("fake.set", {{"method", "slow"}, {"result", 1}, {"delay_ms", 150}}));
    // The answer is due after 150ms, so a 20ms limit expires first and the answer arrives with no
    // one waiting for it.
    EXPECT_EQ(error_of("slow", nullptr, 20ms), "RPC timeout after slow (20ms)");
    // The late answer to the first call comes in while this one waits. Both carry 1, so the echo
    // with a different value then checks that answers still reach their own call.
    EXPECT_EQ(*call("slow"), Json(1));
    EXPECT_EQ(*call("echo", "after"), Json("after"));
}

TEST_F(SidecarHandleTest, ConcurrentRequestsNeverInterleave) {
    start();
    constexpr int kThreads = 8, kEach = 20;
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Well past the size the kernel writes atomically into a pipe.
                Json params = {
                    {"who", t}, {"n", i}, {"pad", std::string(20000 + t * 7 + i, 'a' + t)}};
                // The pad's letter tells the threads apart and its length the rounds: thread 2,
                // round 3 sends 20017 times 'c'. A mixed-up line would therefore fail to parse or
                // differ from what was sent.
                auto r = call("echo", params);
                if (r && *r == params) ++good;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(good.load(), kThreads * kEach);
}

TEST_F(SidecarHandleTest, TheSidecarsOwnCallsAreAnswered) {
    SidecarOptions options;
    // Replaces the real refresh with one that fails at once, so the error text is predictable and
    // no network is involved.
    options.refresh = [](AppState&) -> tl::expected<void, std::string> {
        return tl::unexpected(std::string("auth refresh failed: offline"));
    };
    start(options);
    struct Case {
        std::string method;
        Json params;
        std::string reply;
    };
    // Replies are compared as compact text with sorted keys, so the echo of b, a is expected as a,
    // b. The last case shows that method names are case-sensitive.
    const Case cases[] = {
        {"auth.ping", Json::parse(R"({"b":2,"a":1})"),
         R"({"host_rpc_id":1,"result":{"echo":{"a":1,"b":2},"pong":true}})"},
        {"auth.get_jwt", nullptr, R"({"host_rpc_id":2,"result":{"token":null}})"},
        {"auth.request_refresh", nullptr,
         R"({"error":"refresh failed: auth refresh failed: offline","host_rpc_id":3})"},
        {"auth.Ping", nullptr,
         R"({"error":"unknown sidecar→host RPC method: auth.Ping","host_rpc_id":4})"},
    };
    std::uint64_t id = 1;
    for (const auto& c : cases) {
        ASSERT_TRUE(call("fake.call",
                         {{"sidecar_rpc_id", id}, {"method", c.method}, {"params", c.params}}));
        // fake.call is answered before the core's reply has come back, so the test must wait. As
        // ids start at 1, id is also the number of replies due by now.
        ASSERT_TRUE(events_->wait_for("fake_host_reply", id));
        EXPECT_EQ(events_->named("fake_host_reply").back().payload, c.reply);
        ++id;
    }
}

TEST_F(SidecarHandleTest, ABrokenPipeIsAnErrorNotADeath) {
    start();
    ASSERT_TRUE(call("fake.close_stdin"));
    // Writing to a pipe without a reader raises SIGPIPE, whose default action would end the test
    // process; the bridge has to report error 32 instead. From then on it counts its input as
    // closed.
    EXPECT_EQ(error_of("echo"), "stdin write failed: Broken pipe (os error 32)");
    EXPECT_EQ(error_of("echo"), "sidecar process has exited (stdin already closed)");
}

TEST_F(SidecarHandleTest, AWriteToASidecarThatStoppedReadingHasADeadline) {
    SidecarOptions options;
    options.write_timeout = 100ms;
    start(options);
    ASSERT_TRUE(call("fake.stall"));
    // One MiB is far more than a pipe holds by default, so the write blocks with part of the line
    // already sent. No further request could start on a line of its own after that, and the next
    // call is refused.
    EXPECT_EQ(error_of("echo", std::string(1 << 20, 'x')),
              "stdin write failed: the sidecar stopped reading; write timed out after 100ms");
    EXPECT_EQ(error_of("echo"), "sidecar process has exited (stdin already closed)");
}

TEST_F(SidecarHandleTest, ShutdownEndsEvenASidecarThatIgnoresItsInputAndSigterm) {
    struct Case {
        std::vector<const char*> setup;
        std::string signal_text;  // empty: it leaves on end of input
    };
    // Each row disables one more way out: end of input, then SIGTERM, until only SIGKILL is left,
    // which a process cannot ignore.
    const Case cases[] = {
        {{}, ""},
        {{"fake.ignore_eof"}, "signal: 15 (SIGTERM)"},
        {{"fake.ignore_eof", "fake.ignore_term"}, "signal: 9 (SIGKILL)"},
    };
    for (const auto& c : cases) {
        SidecarOptions options;
        options.exit_grace = 50ms;
        options.term_grace = 50ms;
        start(options);
        for (const char* m : c.setup) ASSERT_TRUE(call(m));
        handle_->shutdown();
        // The end of output and the exit status are noticed independently, so either may be
        // recorded first.
        const auto reason = handle_->exit_reason().value_or("(none)");
        if (c.signal_text.empty()) {
            EXPECT_TRUE(reason == "stdout EOF" || reason == "process wait: exit code: 0") << reason;
        } else {
            EXPECT_TRUE(reason == "stdout EOF" || reason == "process wait: " + c.signal_text)
                << reason;
        }
        // Signal 0 only asks whether the process exists. A dead child that was not waited for
        // still counts as existing, so -1 shows that shutdown() reaped it.
        EXPECT_EQ(::kill(handle_->pid(), 0), -1);  // reaped, gone
    }
}

TEST_F(SidecarHandleTest, OnlyAnEndTheCoreDidNotAskForIsAWarning) {
    // The core's own stop of a sidecar that leaves on end of input: expected, so no warning.
    start();
    handle_->shutdown();
    for (const auto& line : log_lines()) EXPECT_EQ(line.find("[WARN]"), std::string::npos) << line;
    EXPECT_TRUE(logged("INFO", "sidecar stdout closed (EOF) — process exited"));
    EXPECT_TRUE(logged("INFO", "sidecar process wait() returned: exit code: 0"));

    // A sidecar that ends by itself, while the core still needs it.
    start();
    EXPECT_FALSE(call("fake.raw", {{"hex", ""}, {"then", "exit"}}));
    ASSERT_TRUE(events_->wait_for("sidecar_exited"));  // sent after the line is logged
    handle_->shutdown();
    EXPECT_TRUE(logged("WARN", "sidecar stdout closed (EOF) — process exited"));
}

TEST_F(SidecarHandleTest, TheSidecarDiesWithItsParent) {
    start();
    auto child = call("fake.spawn_child");
    ASSERT_TRUE(child) << sidecar_error_message(child.error());
    const int grandchild = (*child)["pid"].get<int>();
    // The grandchild is not this process's child, so it cannot be waited for. A pidfd becomes
    // readable when its process ends and does not drift to another process if the number is
    // reused.
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, grandchild, 0)));
    ASSERT_TRUE(pidfd.valid());

    ::kill(handle_->pid(), SIGKILL);
    pollfd p{pidfd.get(), POLLIN, 0};
    // poll returns 1 once the grandchild has ended and 0 after ten seconds without that.
    EXPECT_EQ(::poll(&p, 1, 10000), 1) << "the grandchild outlived its parent";
}

}  // namespace
}  // namespace quorvel
