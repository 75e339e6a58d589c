#include "documents/bounded_reads.h"

#include <thread>

namespace quorvel::fax_sidecar {

struct BoundedReads::Ticket {
    std::function<void()> job;
    bool running = false;
    bool done = false;
    bool abandoned = false;  // its caller answered without it
};

struct BoundedReads::Shared {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::shared_ptr<Ticket>> queue;
    std::size_t threads = 0;
    std::size_t stuck = 0;  // running reads whose callers gave up on them
    bool stopping = false;
};

BoundedReads::BoundedReads(std::size_t threads) : shared_(std::make_shared<Shared>()) {
    shared_->threads = threads;
    for (std::size_t i = 0; i < threads; ++i) {
        std::thread([shared = shared_] {
            std::unique_lock guard(shared->lock);
            for (;;) {
                shared->wake.wait(guard,
                                  [&] { return shared->stopping || !shared->queue.empty(); });
                if (shared->queue.empty()) return;
                auto ticket = std::move(shared->queue.front());
                shared->queue.pop_front();
                if (ticket->abandoned) continue;
                ticket->running = true;
                auto job = std::move(ticket->job);
                guard.unlock();
                job();
                guard.lock();
                ticket->done = true;
                if (ticket->abandoned) --shared->stuck;
            }
        }).detach();
    }
}

BoundedReads::~BoundedReads() {
    std::lock_guard guard(shared_->lock);
    shared_->stopping = true;
    shared_->wake.notify_all();
}

std::shared_ptr<BoundedReads::Ticket> BoundedReads::start(std::function<void()> job) {
    std::lock_guard guard(shared_->lock);
    if (shared_->stopping || shared_->stuck >= shared_->threads) return nullptr;
    auto ticket = std::make_shared<Ticket>();
    ticket->job = std::move(job);
    shared_->queue.push_back(ticket);
    shared_->wake.notify_one();
    return ticket;
}

void BoundedReads::abandon(const std::shared_ptr<Ticket>& ticket) {
    std::lock_guard guard(shared_->lock);
    if (ticket->done || ticket->abandoned) return;
    ticket->abandoned = true;  // one still queued is dropped when its turn comes
    if (ticket->running) ++shared_->stuck;
}

BoundedReads& outside_reads() {
    // Never destroyed: a thread may still be held by a read when the process ends.
    static auto* reads = new BoundedReads(4);
    return *reads;
}

}  // namespace quorvel::fax_sidecar
