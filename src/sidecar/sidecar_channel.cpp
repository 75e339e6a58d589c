/*
 * Sends requests to the sidecar over its stdin and matches the answers to their callers by id. A
 * request is encoded, registered in the shared PendingCalls map and queued; one writer thread
 * writes the lines and then arms the time-out. Whoever removes the map entry, be it an answer, a
 * time-out, a write failure or a mass failure, ends the call, so two of them cannot both report.
 * Callbacks go through the executor, while replies to the sidecar's own calls are written directly
 * on the calling thread, under the same stdin lock as the requests.
 */
#include "sidecar/sidecar_channel.h"

#include <unordered_map>

#include <fmt/format.h>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include "common/log.h"
#include "common/task_pools.h"
#include "sidecar/protocol.h"

namespace quorvel {

using namespace std::chrono;

// Picks the largest unit, up to seconds, that leaves a whole part of at least 1, so 90 seconds
// stays "90s". 1,500 ms splits into 1 and "500000000", which trims to "1.5s"; zero and negative
// durations read "0ns".
std::string duration_text(nanoseconds d) {
    const auto ns = d.count();
    if (ns <= 0) return "0ns";
    if (ns < 1'000) return fmt::format("{}ns", ns);
    auto trimmed = [](long long whole, long long frac, int digits, std::string_view unit) {
        // Padded to the unit's full width, or the fraction would change its value: 1,050,000 ns
        // leaves 50000, which becomes "050000" and ends as "1.05ms".
        std::string f = fmt::format("{:0{}}", frac, digits);
        while (!f.empty() && f.back() == '0') f.pop_back();
        return f.empty() ? fmt::format("{}{}", whole, unit)
                         : fmt::format("{}.{}{}", whole, f, unit);
    };
    if (ns < 1'000'000) return trimmed(ns / 1'000, ns % 1'000, 3, "µs");
    if (ns < 1'000'000'000) return trimmed(ns / 1'000'000, ns % 1'000'000, 6, "ms");
    return trimmed(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
}

// The calls waiting for an answer. Shared with the time-out timers, which may fire after the
// channel is gone and then find nothing to do.
struct PendingCalls {
    struct Call {
        SidecarCallback done;  // or, for a caller that takes the result as text:
        SidecarTextCallback text_done;
        std::string timeout_text;
        std::shared_ptr<asio::steady_timer> timer;  // set once the line is written
    };

    asio::any_io_executor executor;
    mutable std::mutex lock;
    std::unordered_map<std::uint64_t, Call> calls;

    void add(std::uint64_t id, Call call) {
        std::lock_guard guard(lock);
        calls.emplace(id, std::move(call));
    }

    // Lookup and removal share one hold of the lock, so of several threads racing to end the same
    // id just one gets the call. The others see nullopt and must report nothing.
    std::optional<Call> take(std::uint64_t id) {
        std::lock_guard guard(lock);
        auto it = calls.find(id);
        if (it == calls.end()) return std::nullopt;
        Call call = std::move(it->second);
        calls.erase(it);
        return call;
    }

    static void cancel_timer(const Call& call) {
        // Null for a call that was never armed, such as one refused before its line was written,
        // and for one whose timer has just fired.
        if (call.timer) {
            // The timer's own strand, so the cancel never races its arming or its firing.
            asio::post(call.timer->get_executor(), [timer = call.timer] { timer->cancel(); });
        }
    }

    // Hands the outcome to the caller on the executor; the reader or writer never runs it.
    void finish(Call call, SidecarOutcome outcome) {
        cancel_timer(call);
        if (call.text_done) {
            post_guarded(executor, "sidecar request callback",
                         [done = std::move(call.text_done), outcome = std::move(outcome)] {
                             // An error passes through unchanged; a value is turned into text
                             // here, in the posted task, so a large result does not hold up the
                             // thread that delivered it.
                             if (!outcome) return done(tl::unexpected(outcome.error()));
                             done(json_text(*outcome));
                         });
            return;
        }
        post_guarded(executor, "sidecar request callback",
                     [done = std::move(call.done), outcome = std::move(outcome)]() mutable {
                         done(std::move(outcome));
                     });
    }

    // Hands `text` to the call waiting for `id`, if that call takes its result as text.
    bool finish_text(std::uint64_t id, std::string text) {
        std::optional<Call> call;
        {
            std::lock_guard guard(lock);
            auto it = calls.find(id);
            // A call that wants a Json value stays in the map, so after false it can still be
            // ended through complete(). Checking and erasing under one lock keeps a time-out from
            // taking the call in between.
            if (it == calls.end() || !it->second.text_done) return false;
            call = std::move(it->second);
            calls.erase(it);
        }
        cancel_timer(*call);
        post_guarded(executor, "sidecar request callback",
                     [done = std::move(call->text_done), text = std::move(text)]() mutable {
                         done(std::move(text));
                     });
        return true;
    }

    // Every waiting call ends with `error`.
    void fail_all(const SidecarError& error) {
        std::unordered_map<std::uint64_t, Call> taken;
        {
            std::lock_guard guard(lock);
            // Emptied in one step: a call is either taken here or already belongs to another
            // finisher, and calls added afterwards are left alone.
            taken.swap(calls);
        }
        for (auto& [id, call] : taken) finish(std::move(call), tl::unexpected(error));
    }

    bool finish(std::uint64_t id, SidecarOutcome outcome) {
        auto call = take(id);
        if (!call) return false;
        finish(std::move(*call), std::move(outcome));
        return true;
    }

    // Starts the call's clock, unless it has already ended.
    static void arm(const std::shared_ptr<PendingCalls>& self, std::uint64_t id,
                    milliseconds timeout) {
        // Held until the arming below is posted. Nobody can take the call before that, so a cancel
        // is queued on the strand behind the arming; the other way round, the cancel would do
        // nothing and the timer would still run its full time.
        std::lock_guard guard(self->lock);
        auto it = self->calls.find(id);
        if (it == self->calls.end()) return;
        auto timer = std::make_shared<asio::steady_timer>(asio::make_strand(self->executor));
        it->second.timer = timer;
        // Weak, so that a long time-out does not keep the map and its callbacks alive after the
        // channel is gone.
        std::weak_ptr<PendingCalls> weak = self;
        asio::post(timer->get_executor(), [timer, weak, id, timeout] {
            timer->expires_after(timeout);
            // The wait does not hold the timer; the map entry does. Destroying the entry destroys
            // the timer, which ends the wait with an error code.
            timer->async_wait([weak, id](const std::error_code& ec) {
                if (ec) return;
                auto calls = weak.lock();
                if (!calls) return;
                // An answer may have won after the timer expired but before this handler ran. The
                // cancel then came too late, and the missing entry is what stops a second outcome.
                auto call = calls->take(id);
                if (!call) return;
                // Moved out first, because the call itself is moved away in the same expression
                // that builds the error.
                std::string text = std::move(call->timeout_text);
                call->timer.reset();  // it has fired; nothing to cancel
                calls->finish(std::move(*call), tl::unexpected(SidecarError{
                                                    SidecarError::Kind::Timeout, std::move(text)}));
            });
        });
    }
};

SidecarChannel::SidecarChannel(UniqueFd stdin_fd, milliseconds write_timeout,
                               asio::any_io_executor executor)
    : pending_(std::make_shared<PendingCalls>()),
      stdin_(std::move(stdin_fd)),
      write_timeout_(write_timeout) {
    if (!executor) {
        // One thread is enough to keep callbacks off the reader and writer, but a callback that
        // blocks then delays the other callbacks and the time-outs.
        own_pool_ = std::make_unique<asio::thread_pool>(1);
        executor = own_pool_->get_executor();
    }
    pending_->executor = std::move(executor);
    // Started last: the thread uses the queue, the locks and the pending map's executor at once,
    // so these must be in place.
    writer_ = std::thread([this] { write_queued(); });
}

SidecarChannel::~SidecarChannel() {
    {
        std::lock_guard guard(queue_lock_);
        // Set under the lock, or the writer could test the flag, miss the change and then sleep
        // through the notification.
        stopping_ = true;
    }
    queue_cv_.notify_all();
    // The writer drains the queue before it ends. A failed write closes stdin, so the lines behind
    // it fail at once instead of each waiting for the write time-out.
    if (writer_.joinable()) writer_.join();
    pending_->fail_all(SidecarError{SidecarError::Kind::ChannelClosed, {}});
    // Must follow fail_all(): join() waits for outstanding work, and a timer nobody cancelled
    // would hold it until its time-out.
    if (own_pool_) own_pool_->join();
}

void SidecarChannel::request(std::string_view method, const Json& params, milliseconds timeout,
                             SidecarCallback done) {
    start(method, params, timeout, std::move(done), nullptr);
}

void SidecarChannel::request_text(std::string_view method, const Json& params, milliseconds timeout,
                                  SidecarTextCallback done) {
    start(method, params, timeout, nullptr, std::move(done));
}

void SidecarChannel::start(std::string_view method, const Json& params, milliseconds timeout,
                           SidecarCallback done, SidecarTextCallback text_done) {
    using K = SidecarError::Kind;
    PendingCalls::Call call;
    call.done = std::move(done);
    call.text_done = std::move(text_done);
    // Refused at once, before an id is used; otherwise the caller would have to wait for a failed
    // write or the time-out.
    if (auto reason = exit_reason()) {
        pending_->finish(std::move(call), tl::unexpected(SidecarError{K::Exited, *reason}));
        return;
    }

    const std::uint64_t id = next_id_.fetch_add(1);
    // Written before the call is registered, so a value that cannot be written leaves nothing
    // behind in the pending map.
    auto line = write_rpc_request(id, method, params);
    if (!line) {
        pending_->finish(std::move(call),
                         tl::unexpected(SidecarError{K::JsonEncode, line.error()}));
        return;
    }
    call.timeout_text = fmt::format("{} ({})", method, duration_text(timeout));
    // Registered before the line is queued, since the sidecar may answer as soon as it is written
    // and an answer without an entry is lost.
    pending_->add(id, std::move(call));
    {
        std::lock_guard guard(queue_lock_);
        queue_.push_back(Outgoing{id, std::move(*line), timeout});
    }
    queue_cv_.notify_one();
}

void SidecarChannel::write_queued() {
    for (;;) {
        Outgoing out;
        {
            std::unique_lock guard(queue_lock_);
            queue_cv_.wait(guard, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, and nothing left to write
            // Moved out so that the queue lock is free during the write; a slow sidecar then does
            // not block threads that queue new requests.
            out = std::move(queue_.front());
            queue_.pop_front();
        }
        write_one(out);
    }
}

void SidecarChannel::write_one(Outgoing& out) {
    using K = SidecarError::Kind;
    {
        std::lock_guard stdin_guard(stdin_lock_);
        if (!stdin_.valid()) {
            pending_->finish(out.id,
                             tl::unexpected(SidecarError{
                                 K::Exited, exit_reason().value_or("stdin already closed")}));
            return;
        }
        // Computed once the lock is held, so time spent waiting behind another line does not count
        // against this one.
        const auto deadline = steady_clock::now() + write_timeout_;
        auto written =
            write_all_until(stdin_.get(), out.line, deadline,
                            fmt::format("the sidecar stopped reading; write timed out after {}",
                                        duration_text(write_timeout_)));
        if (!written) {
            // Any failure closes the stream here, even if nothing went out, so later requests and
            // replies find stdin invalid. write_reply() is milder and closes it only after a
            // partial line.
            stdin_.reset();
            log::error(kSidecarLogTarget, "sidecar stdin write_all failed: {}",
                       written.error().text);
            pending_->finish(out.id,
                             tl::unexpected(SidecarError{K::StdinWrite, written.error().text}));
            return;
        }
        // A pipe has no user-space buffer: once written, the line is flushed.
    }
    // Far beyond any real wait: no deadline at all.
    if (out.timeout < hours(24 * 365 * 100)) PendingCalls::arm(pending_, out.id, out.timeout);
}

// Blocks the calling thread, for the lock and then for up to the write time-out. Encoding comes
// first, so a reply that cannot be encoded never touches the stream.
tl::expected<void, SidecarError> SidecarChannel::write_reply(std::uint64_t host_rpc_id,
                                                             const SidecarReply& outcome) {
    using K = SidecarError::Kind;
    auto line = write_sidecar_rpc_reply(host_rpc_id, outcome);
    if (!line) return tl::unexpected(SidecarError{K::JsonEncode, line.error()});

    std::lock_guard stdin_guard(stdin_lock_);
    if (!stdin_.valid()) {
        return tl::unexpected(
            SidecarError{K::StdinWrite, "stdin already closed when replying to sidecar RPC"});
    }
    const auto deadline = steady_clock::now() + write_timeout_;
    auto written =
        write_all_until(stdin_.get(), *line, deadline,
                        fmt::format("the sidecar stopped reading; write timed out after {}",
                                    duration_text(write_timeout_)));
    if (!written) {
        if (written.error().written > 0) stdin_.reset();
        return tl::unexpected(SidecarError{K::StdinWrite, written.error().text});
    }
    return {};
}

// Works for both kinds of caller, as finish() converts the value for one that wants text. An error
// text becomes a Remote error; false means the id was unknown or its call had already ended.
bool SidecarChannel::complete(std::uint64_t id, SidecarReply reply) {
    if (reply) return pending_->finish(id, std::move(*reply));
    return pending_->finish(
        id, tl::unexpected(SidecarError{SidecarError::Kind::Remote, std::move(reply.error())}));
}

// Only a snapshot: the call may end right after the lock is released, so complete_text() checks
// again and its result is the one to rely on.
bool SidecarChannel::wants_text(std::uint64_t id) const {
    std::lock_guard guard(pending_->lock);
    auto it = pending_->calls.find(id);
    return it != pending_->calls.end() && static_cast<bool>(it->second.text_done);
}

bool SidecarChannel::complete_text(std::uint64_t id, std::string result_text) {
    return pending_->finish_text(id, std::move(result_text));
}

void SidecarChannel::fail_all_pending(const std::string& text) {
    pending_->fail_all(SidecarError{SidecarError::Kind::Remote, text});
}

std::size_t SidecarChannel::pending_count() const {
    std::lock_guard guard(pending_->lock);
    return pending_->calls.size();
}

bool SidecarChannel::set_exit_reason(std::string reason) {
    {
        std::lock_guard guard(exit_lock_);
        // Both the stdout reader and the process watcher report an end. If "stdout EOF" is
        // recorded first, the later "process wait: ..." is dropped and gets false.
        if (exit_reason_) return false;
        exit_reason_ = std::move(reason);
    }
    exit_cv_.notify_all();
    return true;
}

std::optional<std::string> SidecarChannel::exit_reason() const {
    std::lock_guard guard(exit_lock_);
    return exit_reason_;
}

std::optional<std::string> SidecarChannel::wait_exit_reason(milliseconds timeout) const {
    std::unique_lock guard(exit_lock_);
    // The predicate is tested before sleeping, so a reason recorded earlier returns at once; after
    // a time-out the result is nullopt.
    exit_cv_.wait_for(guard, timeout, [&] { return exit_reason_.has_value(); });
    return exit_reason_;
}

void SidecarChannel::attach_stdin(UniqueFd fd) {
    std::lock_guard stdin_guard(stdin_lock_);
    stdin_ = std::move(fd);
}

// Waits for a line in progress, which can take up to the write time-out. Requests still queued
// then end with an Exited error.
void SidecarChannel::close_stdin() {
    std::lock_guard stdin_guard(stdin_lock_);
    stdin_.reset();
}

}  // namespace quorvel
