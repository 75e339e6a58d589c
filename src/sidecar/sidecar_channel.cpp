#include "sidecar/sidecar_channel.h"

#include <fmt/format.h>

#include "common/log.h"
#include "sidecar/protocol.h"

namespace quorvel {

using namespace std::chrono;

std::string duration_text(nanoseconds d) {
    const auto ns = d.count();
    if (ns <= 0) return "0ns";
    if (ns < 1'000) return fmt::format("{}ns", ns);
    auto trimmed = [](long long whole, long long frac, int digits, std::string_view unit) {
        std::string f = fmt::format("{:0{}}", frac, digits);
        while (!f.empty() && f.back() == '0') f.pop_back();
        return f.empty() ? fmt::format("{}{}", whole, unit)
                         : fmt::format("{}.{}{}", whole, f, unit);
    };
    if (ns < 1'000'000) return trimmed(ns / 1'000, ns % 1'000, 3, "µs");
    if (ns < 1'000'000'000) return trimmed(ns / 1'000'000, ns % 1'000'000, 6, "ms");
    return trimmed(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
}

SidecarChannel::SidecarChannel(UniqueFd stdin_fd, milliseconds write_timeout)
    : stdin_(std::move(stdin_fd)), write_timeout_(write_timeout) {}

tl::expected<Json, SidecarError> SidecarChannel::request(std::string_view method,
                                                         const Json& params, milliseconds timeout) {
    using K = SidecarError::Kind;
    if (auto reason = exit_reason()) return tl::unexpected(SidecarError{K::Exited, *reason});

    const std::uint64_t id = next_id_.fetch_add(1);
    // Written before the call is registered, so a value that cannot be written leaves nothing
    // behind in the pending map.
    auto line = write_rpc_request(id, method, params);
    if (!line) return tl::unexpected(SidecarError{K::JsonEncode, line.error()});

    std::future<SidecarReply> answer;
    {
        std::promise<SidecarReply> sender;
        answer = sender.get_future();
        std::lock_guard guard(pending_lock_);
        pending_.emplace(id, std::move(sender));
    }
    auto forget = [&] {
        std::lock_guard guard(pending_lock_);
        pending_.erase(id);
    };

    {
        std::lock_guard stdin_guard(stdin_lock_);
        if (!stdin_.valid()) {
            forget();
            return tl::unexpected(
                SidecarError{K::Exited, exit_reason().value_or("stdin already closed")});
        }
        const auto deadline = steady_clock::now() + write_timeout_;
        auto written =
            write_all_until(stdin_.get(), *line, deadline,
                            fmt::format("the sidecar stopped reading; write timed out after {}",
                                        duration_text(write_timeout_)));
        if (!written) {
            stdin_.reset();
            forget();
            log::error(kSidecarLogTarget, "sidecar stdin write_all failed: {}",
                       written.error().text);
            return tl::unexpected(SidecarError{K::StdinWrite, written.error().text});
        }
        // A pipe has no user-space buffer: once written, the line is flushed.
    }

    const auto timeout_text = fmt::format("{} ({})", method, duration_text(timeout));
    // Far beyond any real wait: no deadline at all.
    const bool unbounded = timeout >= hours(24 * 365 * 100);
    if (!unbounded && answer.wait_for(timeout) != std::future_status::ready) {
        forget();
        return tl::unexpected(SidecarError{K::Timeout, timeout_text});
    }
    try {
        auto reply = answer.get();
        if (!reply) return tl::unexpected(SidecarError{K::Remote, reply.error()});
        return std::move(*reply);
    } catch (const std::future_error&) {
        return tl::unexpected(SidecarError{K::ChannelClosed, {}});
    }
}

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

bool SidecarChannel::complete(std::uint64_t id, SidecarReply reply) {
    std::promise<SidecarReply> sender;
    {
        std::lock_guard guard(pending_lock_);
        auto it = pending_.find(id);
        if (it == pending_.end()) return false;
        sender = std::move(it->second);
        pending_.erase(it);
    }
    // A caller that gave up meanwhile simply never reads it.
    sender.set_value(std::move(reply));
    return true;
}

void SidecarChannel::fail_all_pending(const std::string& text) {
    std::unordered_map<std::uint64_t, std::promise<SidecarReply>> taken;
    {
        std::lock_guard guard(pending_lock_);
        taken.swap(pending_);
    }
    for (auto& [id, sender] : taken) sender.set_value(tl::unexpected(text));
}

std::size_t SidecarChannel::pending_count() const {
    std::lock_guard guard(pending_lock_);
    return pending_.size();
}

bool SidecarChannel::set_exit_reason(std::string reason) {
    {
        std::lock_guard guard(exit_lock_);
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
    exit_cv_.wait_for(guard, timeout, [&] { return exit_reason_.has_value(); });
    return exit_reason_;
}

void SidecarChannel::attach_stdin(UniqueFd fd) {
    std::lock_guard stdin_guard(stdin_lock_);
    stdin_ = std::move(fd);
}

void SidecarChannel::close_stdin() {
    std::lock_guard stdin_guard(stdin_lock_);
    stdin_.reset();
}

}  // namespace quorvel
