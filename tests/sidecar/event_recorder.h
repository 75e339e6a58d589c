/*
 * Takes the place of the application's event sink in tests: emitted events are appended to a list
 * under a mutex and waiting threads are woken. The readers hand out copies made under the same
 * mutex, so a test may look at events while another thread is still emitting.
 */
#pragma once
// Records the events the bridge emits and lets a test wait for one by name.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "common/app_handle.h"

namespace quorvel::sidecar_test {

struct Emitted {
    std::string name;
    std::string payload;
};

class EventRecorder final : public AppHandle {
  public:
    tl::expected<void, std::string> emit_json(std::string_view event,
                                              std::string payload) override {
        {
            std::lock_guard guard(lock_);
            if (!failure_.empty()) return tl::unexpected(failure_);
            events_.push_back({std::string(event), std::move(payload)});
        }
        // The guard's scope has ended here, so a woken waiter does not run straight into a mutex
        // this thread still holds.
        changed_.notify_all();
        return {};
    }

    std::vector<Emitted> named(std::string_view name) const {
        std::lock_guard guard(lock_);
        std::vector<Emitted> out;
        for (const auto& e : events_) {
            if (e.name == name) out.push_back(e);
        }
        return out;
    }

    // Every later emit fails with `error`.
    void fail_with(std::string error) {
        std::lock_guard guard(lock_);
        // An empty text turns failing off again, because emit_json refuses only when this is
        // non-empty.
        failure_ = std::move(error);
    }

    std::vector<Emitted> all() const {
        std::lock_guard guard(lock_);
        return events_;
    }

    // Waits (bounded) until `n` events named `name` have arrived.
    bool wait_for(std::string_view name, std::size_t n = 1,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        std::unique_lock guard(lock_);
        // Recounts the whole list at each wake-up, so events recorded before the call count as
        // well. False means the limit passed with fewer than n matches.
        return changed_.wait_for(guard, limit, [&] {
            std::size_t c = 0;
            for (const auto& e : events_) c += e.name == name;
            return c >= n;
        });
    }

  private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<Emitted> events_;
    std::string failure_;
};

}  // namespace quorvel::sidecar_test
