#pragma once
// Reading a file from outside may wait on a file system that does not answer (a network share
// that went away, a hung mount), and no open or read can be called off then. Such reads run here,
// on a few threads of their own, and the method waits for one (queued behind others or running)
// no longer than its call allows: a read still stuck then is left to finish on its thread, and
// while every thread is held by such a read, further reads are refused at once instead of piling
// up behind them.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace quorvel::fax_sidecar {

// What one outside read may take before its method answers without it.
inline constexpr std::chrono::seconds kOutsideReadWait{20};

// Why a read that did not come back in time is refused.
inline constexpr const char* kNotAnswering = "the folder it is in does not answer";

class BoundedReads {
  public:
    explicit BoundedReads(std::size_t threads);
    BoundedReads(const BoundedReads&) = delete;
    BoundedReads& operator=(const BoundedReads&) = delete;
    // Threads held by a read that never ends cannot be joined: they are let go.
    ~BoundedReads();

    // `work`'s result, or nothing when it did not finish within `wait` or no thread was free.
    // `work` must own everything it uses: it may outlive the call.
    template <class T>
    std::optional<T> run(std::function<T()> work, std::chrono::milliseconds wait) {
        struct Slot {
            std::mutex lock;
            std::condition_variable done;
            std::optional<T> value;
        };
        auto slot = std::make_shared<Slot>();
        auto ticket = start([slot, work = std::move(work)] {
            T value = work();
            std::lock_guard guard(slot->lock);
            slot->value = std::move(value);
            slot->done.notify_all();
        });
        if (!ticket) return std::nullopt;
        std::unique_lock guard(slot->lock);
        if (!slot->done.wait_for(guard, wait, [&] { return slot->value.has_value(); })) {
            guard.unlock();
            abandon(ticket);
            return std::nullopt;
        }
        return std::move(slot->value);
    }

  private:
    struct Shared;
    struct Ticket;
    // Queues `job`; nothing when every thread is held by a read its caller gave up on.
    std::shared_ptr<Ticket> start(std::function<void()> job);
    void abandon(const std::shared_ptr<Ticket>& ticket);
    std::shared_ptr<Shared> shared_;
};

// The sidecar's own: four threads.
BoundedReads& outside_reads();

}  // namespace quorvel::fax_sidecar
