// Slow work never starves fast commands: sidecar calls that wait on their replies hold no thread,
// and fax-service requests that stall fill only the bounded blocking pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>

#include "api/fax_fixture.h"
#include "commands/dispatcher.h"
#include "sidecar/sidecar_handle.h"
#include "support/command_answer.h"

namespace quorvel {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

class CommandStarvation : public testing::FaxFixture {
  protected:
    // Dispatches and counts the answers, without waiting for them.
    void fire(const std::string& name, Json args) {
        ASSERT_TRUE(dispatcher->dispatch(name, std::move(args), [this](CommandAnswer) {
            std::lock_guard guard(lock);
            ++answered;
        }));
    }

    // How long one command takes to be answered.
    microseconds time_one(const std::string& name, Json args, CommandResult* result) {
        std::promise<CommandAnswer> answer;
        auto future = answer.get_future();
        const auto start = steady_clock::now();
        EXPECT_TRUE(dispatcher->dispatch(name, std::move(args),
                                         [&](CommandAnswer a) { answer.set_value(std::move(a)); }));
        if (future.wait_for(30s) != std::future_status::ready) {
            ADD_FAILURE() << name << " was not answered";
            return 30s;
        }
        const auto took = duration_cast<microseconds>(steady_clock::now() - start);
        *result = testing::parse_answer(future.get());
        return took;
    }

    // The application's shape: a few task threads, a bounded blocking pool.
    TaskPools pools = TaskPools::create(4, 8);
    std::shared_ptr<SidecarHandle> sidecar_handle;
    std::unique_ptr<CommandDispatcher> dispatcher;
    std::mutex lock;
    int answered = 0;
};

TEST_F(CommandStarvation, FastCommandsAnswerWhileSlowSidecarCallsAndStalledLoadsWait) {
    sign_in();
    SidecarOptions options;
    options.executor = pools.tasks->get_executor();
    options.exit_grace = 2s;
    auto started = start_sidecar(QUORVEL_FAKE_SIDECAR, events, state, options);
    ASSERT_TRUE(started);
    sidecar_handle = *started;
    ASSERT_TRUE(
        sidecar_handle->request("fake.set", {{"method", "get_version"}, {"result", "9.9.9"}}, 10s));
    // Slow calls that the test ends itself (by stopping the sidecar), never by a real wait.
    ASSERT_TRUE(sidecar_handle->request("fake.set", {{"method", "slow"}, {"no_reply", true}}, 10s));
    // The fax service takes each history load in and never answers until the gate opens.
    auto stalled = std::make_shared<standins::Gate>();
    fax->set_override(standins::fax::kNumberList, standins::Scripted::hold(stalled));
    dispatcher =
        std::make_unique<CommandDispatcher>(CommandContext{state, sidecar_handle, events}, pools);

    constexpr int kSlowCalls = 64;
    constexpr int kHistoryLoads = 16;
    for (int i = 0; i < kSlowCalls; ++i) fire("sidecar_rpc", {{"method", "slow"}});
    for (int i = 0; i < kHistoryLoads; ++i) fire("get_fax_history", Json::object());
    // Every blocking thread sits in a transfer the service holds.
    ASSERT_TRUE(fax->wait_for_requests(standins::fax::kNumberList, 8));

    std::vector<microseconds> version_times, state_times;
    for (int round = 0; round < 5; ++round) {
        CommandResult version, app_state;
        version_times.push_back(time_one("sidecar_rpc", {{"method", "get_version"}}, &version));
        ASSERT_TRUE(version) << version.error();
        EXPECT_EQ(*version, "9.9.9");
        state_times.push_back(time_one("get_app_state", Json::object(), &app_state));
        ASSERT_TRUE(app_state) << app_state.error();
    }
    std::sort(version_times.begin(), version_times.end());
    std::sort(state_times.begin(), state_times.end());
    EXPECT_LT(version_times[2], 10ms) << "median sidecar_rpc get_version";
    EXPECT_LT(state_times[2], 10ms) << "median get_app_state";
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(answered, 0) << "the slow work is still waiting";
    }

    // Ending the sidecar answers every waiting call; opening the gate ends the loads.
    sidecar_handle->shutdown();
    stalled->open();
    for (auto* pool : {&pools.tasks, &pools.blocking}) (*pool)->join();
    std::lock_guard guard(lock);
    EXPECT_EQ(answered, kSlowCalls + kHistoryLoads);
}

// Sends waiting for the sidecar to prepare them hold no thread either: with more of them than the
// blocking pool has threads, a history load still goes through.
TEST_F(CommandStarvation, SendsWaitingOnTheSidecarLeaveTheBlockingPoolFree) {
    sign_in();
    SidecarOptions options;
    options.executor = pools.tasks->get_executor();
    auto started = start_sidecar(QUORVEL_FAKE_SIDECAR, events, state, options);
    ASSERT_TRUE(started);
    sidecar_handle = *started;
    ASSERT_TRUE(
        sidecar_handle->request("fake.set", {{"method", "prepare_send"}, {"no_reply", true}}, 10s));
    dispatcher =
        std::make_unique<CommandDispatcher>(CommandContext{state, sidecar_handle, events}, pools);

    constexpr int kSends = 16;
    for (int i = 0; i < kSends; ++i) {
        fire("send_fax", {{"recipient", "5555550123"}, {"files", Json::array({"/tmp/a.pdf"})}});
    }
    CommandResult history;
    time_one("get_fax_history", Json::object(), &history);
    ASSERT_TRUE(history) << history.error();
    EXPECT_TRUE(history->contains("faxes")) << history->dump();
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(answered, 0) << "the sends are still waiting for their plans";
    }

    sidecar_handle->shutdown();
    for (auto* pool : {&pools.tasks, &pools.blocking}) (*pool)->join();
    std::lock_guard guard(lock);
    EXPECT_EQ(answered, kSends);
}

}  // namespace
}  // namespace quorvel
