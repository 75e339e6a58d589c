#pragma once
// The core's two sets of worker threads.
//
// `tasks` runs commands and the continuations that finish them; nothing on it ever waits for a
// reply, a dialog or the network, so a fast command is answered however many slow ones are in
// flight. `blocking` runs the work that has no asynchronous form (libcurl transfers, reading the
// files of an upload); it is bounded and separate, so a stalled service can fill it without
// touching the commands that need no network.
#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace quorvel {

struct TaskPools {
    std::shared_ptr<asio::thread_pool> tasks;
    std::shared_ptr<asio::thread_pool> blocking;

    static TaskPools create(std::size_t task_threads, std::size_t blocking_threads) {
        return {std::make_shared<asio::thread_pool>(task_threads),
                std::make_shared<asio::thread_pool>(blocking_threads)};
    }
    // One pool for both (tests that do not look at starvation).
    static TaskPools shared(std::shared_ptr<asio::thread_pool> pool) { return {pool, pool}; }
};

// Logs what escaped a posted job; a pool thread must never carry an exception out.
void report_escaped_exception(std::string_view what, std::exception_ptr error) noexcept;

// Posts `job` to `executor`; an exception it throws is logged instead of ending the process.
template <class Executor, class Job>
void post_guarded(const Executor& executor, std::string_view what, Job&& job) {
    asio::post(executor, [what = std::string(what), job = std::forward<Job>(job)]() mutable {
        try {
            job();
        } catch (...) {
            report_escaped_exception(what, std::current_exception());
        }
    });
}

}  // namespace quorvel
