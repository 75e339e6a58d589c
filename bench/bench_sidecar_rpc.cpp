// Round trip of a small sidecar call through the whole bridge (command, request line, the fake
// sidecar's answer, the stdout reader, the waiting caller) against a bare pipe echo through
// /bin/cat, which is the floor any line protocol over a child's stdin and stdout can reach.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <future>

#include <filesystem>

#include "commands/sidecar_commands.h"
#include "platform/child_process.h"
#include "sidecar/line_reader.h"
#include "sidecar/sidecar_handle.h"

namespace {

using namespace quorvel;
using namespace std::chrono_literals;

// Drops the events and reports success, so the sidecar handle has a receiver to emit to and sees
// no failure from it.
class NoEvents final : public AppHandle {
public:
    tl::expected<void, std::string> emit_json(std::string_view, std::string) override { return {}; }
};

// Looks beside the running benchmark through /proc/self/exe, so the working directory does not
// matter, but both programs must be in the same directory and the system must be Linux.
std::filesystem::path fake_sidecar() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "fake_sidecar";
}

// Returns null after marking the benchmark as skipped, so a caller must test the handle and leave
// before its loop.
std::shared_ptr<SidecarHandle> start_fake(benchmark::State& state) {
    auto h = start_sidecar(fake_sidecar(), std::make_shared<NoEvents>(), nullptr);
    if (!h) {
        state.SkipWithError(sidecar_error_message(h.error()).c_str());
        return nullptr;
    }
    return *h;
}

void BM_SidecarRequest(benchmark::State& state) {
    auto handle = start_fake(state);
    if (!handle) return;
    const Json params = {{"n", 1}, {"method", "poll_now"}};
    for (auto _ : state) {
        auto r = handle->request("echo", params, 5s);
        if (!r) state.SkipWithError("request failed");
        benchmark::DoNotOptimize(r);
    }
}
// Most of a round trip is spent waiting for another process, which the CPU time of this thread
// would leave out, so wall-clock time is used.
BENCHMARK(BM_SidecarRequest)->UseRealTime();

void BM_SidecarRpcCommand(benchmark::State& state) {
    auto handle = start_fake(state);
    if (!handle) return;
    CommandContext ctx{nullptr, handle, nullptr};
    const Json args = {{"method", "echo"}, {"params", {{"n", 1}, {"method", "poll_now"}}}};
    for (auto _ : state) {
        // A promise can be fulfilled once, so each round makes its own. Waiting on its future
        // turns the callback into a blocking call and keeps one request in flight at a time.
        std::promise<CommandResult> answer;
        start_sidecar_rpc(args, ctx, Completion("sidecar_rpc", [&](CommandResult r) {
                              answer.set_value(std::move(r));
                          }));
        auto r = answer.get_future().get();
        if (!r) state.SkipWithError("sidecar_rpc failed");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_SidecarRpcCommand)->UseRealTime();

void BM_RawPipeEcho(benchmark::State& state) {
    // Should cat leave early, a write to its pipe then fails with an error instead of ending the
    // benchmark with SIGPIPE.
    ignore_sigpipe();
    auto child = spawn_piped_child("/bin/cat", {});
    if (!child) {
        state.SkipWithError(child.error().c_str());
        return;
    }
    LineReader reader(child->pipes.stdout_fd.get());
    const std::string line = R"({"id":1,"method":"echo","params":{"method":"poll_now","n":1}})"
                             "\n";
    for (auto _ : state) {
        auto w = write_all_until(child->pipes.stdin_fd.get(), line,
                                 std::chrono::steady_clock::now() + 5s, "timed out");
        auto r = reader.next_line();
        // The last test catches a read that succeeded but brought no line.
        if (!w || !r || !*r) state.SkipWithError("echo failed");
        benchmark::DoNotOptimize(r);
    }
    // Closing its input makes cat exit; without this the read below would wait for a line that
    // never comes.
    child->pipes.stdin_fd.reset();
    reader.next_line();  // end of output: cat has left
}
BENCHMARK(BM_RawPipeEcho)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
