#pragma once
// Every timer, back-off and time-out reads one of these, so tests can run hours in milliseconds.
#include <chrono>
#include <memory>

namespace quorvel {

class Clock {
public:
    virtual ~Clock() = default;
    // Wall-clock time (UTC), for token expiries and timestamps.
    virtual std::chrono::system_clock::time_point now() const = 0;
    // Monotonic time, for time-outs and intervals.
    virtual std::chrono::steady_clock::time_point steady_now() const = 0;
};

class Sleeper {
public:
    virtual ~Sleeper() = default;
    // Blocks the calling thread for `d` (a fake sleeper advances its fake clock instead).
    virtual void sleep_for(std::chrono::nanoseconds d) = 0;
};

class SystemClock final : public Clock, public Sleeper {
public:
    std::chrono::system_clock::time_point now() const override {
        return std::chrono::system_clock::now();
    }
    std::chrono::steady_clock::time_point steady_now() const override {
        return std::chrono::steady_clock::now();
    }
    void sleep_for(std::chrono::nanoseconds d) override;

    // The process-wide real clock.
    static std::shared_ptr<SystemClock> shared();
};

}  // namespace quorvel
