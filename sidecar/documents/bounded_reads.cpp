#include "documents/bounded_reads.h"

#include <thread>

namespace quorvel::fax_sidecar {

struct BoundedReads::Shared {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    std::size_t threads = 0;
    std::size_t busy = 0;  // running a job, or about to
    bool stopping = false;
};

BoundedReads::BoundedReads(std::size_t threads) : shared_(std::make_shared<Shared>()) {
    shared_->threads = threads;
    for (std::size_t i = 0; i < threads; ++i) {
        std::thread([shared = shared_] {
            std::unique_lock guard(shared->lock);
            for (;;) {
                shared->wake.wait(guard, [&] { return shared->stopping || !shared->jobs.empty(); });
                if (shared->jobs.empty()) return;
                auto job = std::move(shared->jobs.front());
                shared->jobs.pop_front();
                guard.unlock();
                job();
                guard.lock();
                --shared->busy;
            }
        }).detach();
    }
}

BoundedReads::~BoundedReads() {
    std::lock_guard guard(shared_->lock);
    shared_->stopping = true;
    shared_->wake.notify_all();
}

bool BoundedReads::start(std::function<void()> job) {
    std::lock_guard guard(shared_->lock);
    if (shared_->stopping || shared_->busy >= shared_->threads) return false;
    ++shared_->busy;
    shared_->jobs.push_back(std::move(job));
    shared_->wake.notify_one();
    return true;
}

BoundedReads& outside_reads() {
    // Never destroyed: a thread may still be held by a read when the process ends.
    static auto* reads = new BoundedReads(4);
    return *reads;
}

}  // namespace quorvel::fax_sidecar
