/*
 * Matches calls to the core with replies that arrive on another thread. `call` files a promise
 * under a fresh id, writes the call and waits on the future; `deliver_reply` finds the promise by
 * that id and fulfils it, and `close` fails those still filed. Whoever takes an entry out of
 * `pending_` under the lock settles that call, so no promise is set twice.
 */
#include "server/core_client.h"

#include <fmt/format.h>

#include "logging/sidecar_log.h"
#include "server/line_writer.h"

namespace quorvel::fax_sidecar {

namespace {
constexpr std::string_view kTarget = "fax_sidecar::core_client";
}

tl::expected<Json, std::string> CoreClient::call(std::string_view method, const Json& params,
                                                 std::chrono::milliseconds timeout) {
    const std::uint64_t id = next_id_.fetch_add(1);
    std::future<Reply> reply;
    {
        // Filed before the line is written, because a reply could otherwise arrive first and be
        // dropped as unknown. Checking `closed_` under the same lock keeps a promise from being
        // filed after `close` has emptied the map.
        std::lock_guard guard(lock_);
        if (closed_) return tl::unexpected(std::string("the core has closed the connection"));
        reply = pending_[id].get_future();
    }
    slog::debug(kTarget, "calling core {} (sidecar_rpc_id={})", method, id);
    if (!writer_.write_call(id, method, params)) {
        std::lock_guard guard(lock_);
        pending_.erase(id);
        return tl::unexpected(std::string("cannot write to the core"));
    }
    if (reply.wait_for(timeout) != std::future_status::ready) {
        std::lock_guard guard(lock_);
        // An entry still here has not been answered, and erasing it makes a late reply count as
        // expired.
        auto it = pending_.find(id);
        if (it != pending_.end()) {
            pending_.erase(it);
            slog::warn(kTarget, "core call {} timed out after {} ms", method, timeout.count());
            return tl::unexpected(
                fmt::format("core call {} timed out after {} ms", method, timeout.count()));
        }
        // The reply was delivered between the wait and the lock: take it.
    }
    return reply.get();
}

void CoreClient::deliver_reply(const SidecarRpcReply& reply) {
    std::promise<Reply> waiting;
    {
        std::lock_guard guard(lock_);
        auto it = pending_.find(reply.host_rpc_id);
        if (it == pending_.end()) {
            slog::warn(kTarget, "core reply for unknown or expired call id={}", reply.host_rpc_id);
            return;
        }
        // Moved out so that the waiting thread is woken without the lock held; a second reply with
        // this id finds no entry.
        waiting = std::move(it->second);
        pending_.erase(it);
    }
    if (reply.error) {
        waiting.set_value(tl::unexpected(*reply.error));
    } else {
        waiting.set_value(reply.result.value_or(Json()));
    }
}

void CoreClient::close() {
    std::map<std::uint64_t, std::promise<Reply>> failing;
    {
        std::lock_guard guard(lock_);
        closed_ = true;
        failing.swap(pending_);
    }
    for (auto& [id, waiting] : failing) {
        waiting.set_value(tl::unexpected(std::string("the core has closed the connection")));
    }
}

}  // namespace quorvel::fax_sidecar
