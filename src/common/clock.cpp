/*
 * Sleeps through the standard library and hands out one shared instance, built on first use.
 */
#include "common/clock.h"

#include <thread>

namespace quorvel {

void SystemClock::sleep_for(std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); }

std::shared_ptr<SystemClock> SystemClock::shared() {
    static auto clock = std::make_shared<SystemClock>();
    return clock;
}

}  // namespace quorvel
