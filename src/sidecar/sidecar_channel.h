#pragma once
// The parts of a running sidecar that the handle, its readers and the answers to the sidecar's
// own calls share: the id counter, the calls waiting for an answer, the sidecar's stdin, the
// ready flag and the reason it is gone.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <asio/any_io_executor.hpp>
#include <asio/thread_pool.hpp>
#include <tl/expected.hpp>

#include "common/json.h"
#include "platform/child_process.h"
#include "sidecar/sidecar_client.h"

namespace quorvel {

// What a waiting caller receives: the sidecar's result, or an error text.
using SidecarReply = tl::expected<Json, std::string>;

inline constexpr std::string_view kSidecarLogTarget = "quorvel::sidecar";

// "30s", "1.5s", "250ms": how a time-out is written in the time-out text.
std::string duration_text(std::chrono::nanoseconds d);

struct PendingCalls;

class SidecarChannel {
  public:
    // `executor` runs the callers' callbacks and the time-out timers; without one the channel
    // keeps a thread of its own for them.
    SidecarChannel(UniqueFd stdin_fd, std::chrono::milliseconds write_timeout,
                   asio::any_io_executor executor = {});
    ~SidecarChannel();
    SidecarChannel(const SidecarChannel&) = delete;
    SidecarChannel& operator=(const SidecarChannel&) = delete;

    // One request. The line is queued for the channel's writer thread, so the caller never waits
    // on a sidecar that reads slowly; `done` is posted to the executor with the answer, the end
    // of output, a write failure or the time-out, whose clock starts once the line is written.
    void request(std::string_view method, const Json& params, std::chrono::milliseconds timeout,
                 SidecarCallback done);
    // The same with the result as text (see SidecarTextOutcome).
    void request_text(std::string_view method, const Json& params,
                      std::chrono::milliseconds timeout, SidecarTextCallback done);

    // Writes the answer to one of the sidecar's calls. The stream survives a failed write unless
    // part of the line went out (a partial line would corrupt the next one).
    tl::expected<void, SidecarError> write_reply(std::uint64_t host_rpc_id,
                                                 const SidecarReply& outcome);

    // Hands an answer to the caller waiting for `id`; false when nobody waits for it. A caller
    // that asked for text gets the value's text.
    bool complete(std::uint64_t id, SidecarReply reply);
    // Whether the caller waiting for `id` takes its result as text.
    bool wants_text(std::uint64_t id) const;
    // Hands a result's text, checked to be one JSON value within the bound, to the caller waiting
    // for `id`; false when nobody waits for it as text.
    bool complete_text(std::uint64_t id, std::string result_text);
    // End of output: every waiting caller gets `text` as an error.
    void fail_all_pending(const std::string& text);
    std::size_t pending_count() const;

    bool is_ready() const { return ready_.load(); }
    void set_ready() { ready_.store(true); }

    // The first reason wins; returns whether this one was recorded.
    bool set_exit_reason(std::string reason);
    std::optional<std::string> exit_reason() const;
    // Blocks until a reason is recorded or `timeout` passes; returns the reason if any.
    std::optional<std::string> wait_exit_reason(std::chrono::milliseconds timeout) const;

    // Gives the channel the sidecar's stdin once the process is running.
    void attach_stdin(UniqueFd fd);
    // Closes the sidecar's stdin for good (at shutdown), so it sees end of input.
    void close_stdin();

  private:
    struct Outgoing {
        std::uint64_t id;
        std::string line;
        std::chrono::milliseconds timeout;
    };
    // One of `done` and `text_done` is set.
    void start(std::string_view method, const Json& params, std::chrono::milliseconds timeout,
               SidecarCallback done, SidecarTextCallback text_done);
    void write_queued();
    void write_one(Outgoing& out);

    std::atomic<std::uint64_t> next_id_{1};

    std::unique_ptr<asio::thread_pool> own_pool_;
    std::shared_ptr<PendingCalls> pending_;

    // Lines waiting for the writer thread, in the order their ids were taken.
    std::mutex queue_lock_;
    std::condition_variable queue_cv_;
    std::deque<Outgoing> queue_;
    bool stopping_ = false;
    std::thread writer_;

    // Held across the write of one whole line, so lines never interleave.
    std::mutex stdin_lock_;
    UniqueFd stdin_;
    std::chrono::milliseconds write_timeout_;

    std::atomic<bool> ready_{false};

    mutable std::mutex exit_lock_;
    mutable std::condition_variable exit_cv_;
    std::optional<std::string> exit_reason_;
};

}  // namespace quorvel
