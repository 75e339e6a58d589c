/*
 * Keeps a wall clock and a steady clock that move only through calls, and a sleep that either
 * moves them itself or waits for another thread to do so. One mutex guards all state, and changes
 * notify one condition variable, on which both blocked sleepers and the bounded waits recheck
 * their conditions.
 */
#include "support/fake_clock.h"

#include <date/date.h>

namespace quorvel::testing {

using namespace std::chrono;

FakeClock::FakeClock()
    : FakeClock(date::sys_days{date::year{2026} / 5 / 1} + hours{9} + minutes{30}) {}

FakeClock::FakeClock(system_clock::time_point start) : wall_(start), steady_(hours{1000}) {}

system_clock::time_point FakeClock::now() const {
    std::lock_guard g(lock_);
    return wall_;
}

steady_clock::time_point FakeClock::steady_now() const {
    std::lock_guard g(lock_);
    return steady_;
}

void FakeClock::sleep_for(nanoseconds d) {
    std::unique_lock g(lock_);
    ++sleep_calls_;
    slept_ += d;
    if (!blocking_) {
        wall_ += duration_cast<system_clock::duration>(d);
        steady_ += duration_cast<steady_clock::duration>(d);
        changed_.notify_all();
        return;
    }
    // The deadline is on the steady clock, so set_now wakes nobody. A 5 s sleep ends once advances
    // total 5 s, for example 2 s and then 3 s.
    const auto wake = steady_ + duration_cast<steady_clock::duration>(d);
    // Remembering the generation lets release_all free those already waiting, even if blocking is
    // switched on again before they run.
    const auto generation = release_generation_;
    ++waiting_;
    // Lets wait_for_sleepers see the new count before this thread blocks.
    changed_.notify_all();
    changed_.wait(g, [&] { return steady_ >= wake || release_generation_ != generation; });
    --waiting_;
    changed_.notify_all();
}

void FakeClock::advance(nanoseconds d) {
    std::lock_guard g(lock_);
    wall_ += duration_cast<system_clock::duration>(d);
    steady_ += duration_cast<steady_clock::duration>(d);
    changed_.notify_all();
}

void FakeClock::set_now(system_clock::time_point t) {
    std::lock_guard g(lock_);
    wall_ = t;
    changed_.notify_all();
}

void FakeClock::set_blocking(bool blocking) {
    std::lock_guard g(lock_);
    // Affects later sleeps only; sleepers already blocked still need time to advance or
    // release_all.
    blocking_ = blocking;
    changed_.notify_all();
}

void FakeClock::release_all() {
    std::lock_guard g(lock_);
    blocking_ = false;
    ++release_generation_;
    changed_.notify_all();
}

std::size_t FakeClock::sleep_calls() const {
    std::lock_guard g(lock_);
    return sleep_calls_;
}

nanoseconds FakeClock::total_slept() const {
    std::lock_guard g(lock_);
    return slept_;
}

std::size_t FakeClock::sleepers_waiting() const {
    std::lock_guard g(lock_);
    return waiting_;
}

bool FakeClock::wait_for_sleep_calls(std::size_t n, milliseconds limit) const {
    std::unique_lock g(lock_);
    // Counts sleeps ever started, including finished ones, whereas wait_for_sleepers counts those
    // blocked now.
    return changed_.wait_for(g, limit, [&] { return sleep_calls_ >= n; });
}

bool FakeClock::wait_for_sleepers(std::size_t n, milliseconds limit) const {
    std::unique_lock g(lock_);
    return changed_.wait_for(g, limit, [&] { return waiting_ >= n; });
}

}  // namespace quorvel::testing
