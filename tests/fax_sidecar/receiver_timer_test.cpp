// The receiver's own timer on fake time: passes come every `polling_frequency` minutes, and
// `reset_poll_timer` restarts the countdown. Retrieval is off here, so a pass touches no service.
#include <condition_variable>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "receiver/fax_receiver.h"
#include "settings/sidecar_config.h"
#include "support/fake_clock.h"
#include "support/sandbox.h"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;
using fax_sidecar::FaxReceiver;
using fax_sidecar::ReceiverDeps;
using fax_sidecar::SidecarConfig;

// The lock and condition variable let `on_event` run on a different thread from the one that waits
// and reads the count.
class PassCounter {
  public:
    void on_event(std::string_view name) {
        std::lock_guard guard(lock_);
        if (name == "receiver_pass_complete") ++passes_;
        changed_.notify_all();
    }
    bool wait_for(int n) {
        std::unique_lock lock(lock_);
        // The ten seconds are real time, not the fake clock's, so a missing pass fails the test
        // instead of hanging it. `n` is a running total: waiting for 2 means the second pass since
        // construction.
        return changed_.wait_for(lock, 10s, [&] { return passes_ >= n; });
    }
    int passes() {
        std::lock_guard guard(lock_);
        return passes_;
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    int passes_ = 0;
};

TEST(ReceiverTimer, PassesFollowThePollingFrequencyOnFakeTime) {
    TempDir dir;
    std::ofstream(dir.path() / "device.json")
        << R"({"Fax Options": {"polling_frequency": "10"}, "Account": {"vintrel_mode": "sender"}})";
    std::ofstream(dir.path() / "global.json") << "{}";
    SidecarConfig config(ConfigStore::load(dir.path() / "global.json", "Global"),
                         ConfigStore::load(dir.path() / "device.json", "Device"));
    auto clock = std::make_shared<FakeClock>();
    PassCounter counter;
    ReceiverDeps deps;
    deps.config = &config;
    // The callback holds `counter` by reference and `deps` points at `config`, so both are
    // declared before `receiver` and are destroyed after it.
    deps.emit = [&](std::string_view name, const Json&) { counter.on_event(name); };
    deps.clock = clock;
    FaxReceiver receiver(std::move(deps));

    receiver.start();
    ASSERT_TRUE(counter.wait_for(1)) << "a first pass at start";
    EXPECT_EQ(receiver.status()["next_poll_in_seconds"], 600);

    clock->advance(9min);
    // Moving the fake clock is followed by `clock_moved`, which tells the receiver to look at it
    // again. Nine of the ten minutes are gone, so 600 - 540 leaves 60 seconds.
    receiver.clock_moved();
    EXPECT_EQ(receiver.status()["next_poll_in_seconds"], 60);
    EXPECT_EQ(counter.passes(), 1);

    clock->advance(1min);
    receiver.clock_moved();
    ASSERT_TRUE(counter.wait_for(2)) << "due after ten minutes";

    clock->advance(8min);
    // Eight minutes in, 120 seconds were left; the reset brings back the full 600. The nine
    // minutes that follow make 17 since the second pass, yet no third is due until the tenth
    // minute after the reset.
    receiver.reset_timer();
    EXPECT_EQ(receiver.status()["next_poll_in_seconds"], 600) << "the countdown starts over";
    clock->advance(9min);
    receiver.clock_moved();
    EXPECT_EQ(counter.passes(), 2);
    clock->advance(1min);
    receiver.clock_moved();
    ASSERT_TRUE(counter.wait_for(3));
    EXPECT_TRUE(receiver.stop(5s));
}

}  // namespace
}  // namespace quorvel::testing
