#pragma once
// Fake time for tests: a clock that moves only when told, and a sleeper that either advances it
// at once (the default) or blocks its caller until the test advances time past the wake-up.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "common/clock.h"

namespace quorvel::testing {

class FakeClock final : public Clock, public Sleeper {
public:
    // 2026-05-01T09:30:00Z unless told otherwise.
    FakeClock();
    explicit FakeClock(std::chrono::system_clock::time_point start);

    std::chrono::system_clock::time_point now() const override;
    std::chrono::steady_clock::time_point steady_now() const override;

    // Instant mode: moves both clocks by `d` and returns. Blocking mode: waits until the test has
    // advanced time by `d` (or `release_all` ran).
    void sleep_for(std::chrono::nanoseconds d) override;

    void advance(std::chrono::nanoseconds d);
    void set_now(std::chrono::system_clock::time_point t);  // wall clock only
    void set_blocking(bool blocking);
    void release_all();  // wakes every blocked sleeper now and stops blocking

    std::size_t sleep_calls() const;
    std::chrono::nanoseconds total_slept() const;
    std::size_t sleepers_waiting() const;

    // Real-time bounded waits for other threads to reach a sleep (false on time-out).
    bool wait_for_sleep_calls(std::size_t n,
                              std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    bool wait_for_sleepers(std::size_t n,
                           std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::chrono::system_clock::time_point wall_;
    std::chrono::steady_clock::time_point steady_;
    bool blocking_ = false;
    std::size_t release_generation_ = 0;
    std::size_t sleep_calls_ = 0;
    std::size_t waiting_ = 0;
    std::chrono::nanoseconds slept_{0};
};

}  // namespace quorvel::testing
