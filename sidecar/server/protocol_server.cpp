/*
 * Reads lines from the core on one thread and runs the requests among them on worker threads. Each
 * line is either a reply to one of our own calls, passed straight to the core client, or a
 * request, posted to a store's strand, the quick pool or the general pool. Handlers must stay off
 * the reading thread: one that waits in a call to the core gets its reply only because this thread
 * goes on reading. `running_` counts requests from dispatch to answer, so that shutdown can wait
 * for them.
 */
#include "server/protocol_server.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <asio/post.hpp>

#include "common/json_depth.h"
#include "common/version.h"
#include "logging/sidecar_log.h"
#include "server/core_client.h"
#include "server/line_writer.h"
#include "sidecar/line_reader.h"
#include "sidecar/protocol.h"
#include "util/text.h"

namespace quorvel::fax_sidecar {

namespace {

constexpr std::string_view kTarget = "fax_sidecar::server";

}  // namespace

void MethodContext::emit_event(std::string_view name, const Json& data) const {
    if (writer == nullptr || !writer->write_event(name, data)) {
        slog::warn(kTarget, "event {} could not be written", name);
    }
}

namespace {
// Quick methods take milliseconds; a few threads keep them side by side.
constexpr size_t kQuickThreads = 4;
}  // namespace

ProtocolServer::ProtocolServer(int in_fd, MethodRegistry& registry, MethodContext& ctx,
                               size_t threads)
    : in_fd_(in_fd), registry_(registry), ctx_(ctx), pool_(threads), quick_pool_(kQuickThreads) {
    // The strands are made once, from the stores known now, so every writer method must be
    // registered before the server is built; `dispatch` looks its strand up with `at`, which
    // throws for an unknown store.
    for (const std::string& store : registry_.stores()) {
        strands_.emplace(store, asio::make_strand(pool_.get_executor()));
    }
}

ProtocolServer::~ProtocolServer() {
    // Waits for posted requests without a limit, unlike the grace period in `run`.
    pool_.join();
    quick_pool_.join();
}

bool ProtocolServer::run(std::chrono::milliseconds grace) {
    ctx_.emit_event("sidecar_ready", Json{{"version", QUORVEL_VERSION}});
    slog::info(kTarget, "ready ({} methods)", registry_.size());

    LineReader reader(in_fd_);
    while (true) {
        auto line = reader.next_content_line();
        if (!line) {
            slog::error(kTarget, "standard input read error: {}", line.error());
            break;
        }
        if (!*line) break;
        handle_line(**line);
    }

    slog::info(kTarget, "standard input closed; finishing {} running request(s)", running_.load());
    // No more replies can arrive once reading has stopped, so handlers waiting on the core are
    // failed now instead of using up the grace period.
    ctx_.core->close();
    std::unique_lock lock(idle_lock_);
    // False means some requests were still unfinished when the grace period ended.
    return idle_.wait_for(lock, grace, [this] { return running_.load() == 0; });
}

void ProtocolServer::handle_line(std::string_view raw) {
    std::string_view line = trim_view(raw);
    if (line.empty()) return;
    auto parsed = parse_line(line);
    if (!parsed) {
        slog::warn(kTarget, "ignoring input that is not JSON: {}", line);
        return;
    }
    // Replies are recognised before requests by their `host_rpc_id` key.
    if (parsed->value.is_object() && parsed->value.contains("host_rpc_id")) {
        auto reply = read_sidecar_rpc_reply(*parsed);
        if (auto id = read_record_id(*parsed, "host_rpc_id"); parsed->too_deep && id) {
            // A reply nested too deeply still has a readable id, so its caller gets an error at
            // once instead of waiting for its time-out.
            reply = SidecarRpcReply{*id, std::nullopt, json_too_deep_text()};
        }
        if (reply) {
            ctx_.core->deliver_reply(*reply);
        } else {
            slog::warn(kTarget, "ignoring unreadable reply from the core: {}", line);
        }
        return;
    }
    auto request = read_rpc_request(*parsed);
    if (!request) {
        // Answer what can be answered: a request whose id is readable gets an error.
        if (auto id = read_record_id(*parsed, "id")) {
            ctx_.writer->write_error(
                *id, parsed->too_deep ? json_too_deep_text()
                                      : "unreadable request (it needs an id and a method name)");
        } else {
            slog::warn(kTarget, "ignoring unreadable request: {}", line);
        }
        return;
    }
    Json params = std::move(request->params);
    if (params.is_null()) params = Json::object();
    dispatch(request->id, std::move(request->method), std::move(params));
}

void ProtocolServer::dispatch(std::uint64_t id, std::string method, Json params) {
    // Counted before posting, so requests still queued hold up shutdown too.
    running_.fetch_add(1);
    const MethodRegistry::Entry* entry = registry_.find(method);
    auto run = [this, entry, id, method = std::move(method), params = std::move(params)]() mutable {
        slog::debug(kTarget, "request {} id={}", method, id);
        // This error stands when the name was not found; otherwise it is replaced below or passed
        // over in favour of `text`.
        MethodResult result = fail("unknown method: {}", method);
        std::optional<std::string> text;  // the result's JSON text, from a method that writes it
        if (entry != nullptr) {
            if (!params.is_object()) {
                result = fail("params of {} must be an object", method);
            } else {
                try {
                    if (entry->text_handler) {
                        auto written = entry->text_handler(ctx_, params);
                        if (written) {
                            text = std::move(*written);
                        } else {
                            result = tl::unexpected(std::move(written.error()));
                        }
                    } else {
                        result = entry->handler(ctx_, params);
                    }
                } catch (const std::exception& e) {
                    slog::error(kTarget, "{} failed unexpectedly: {}", method, e.what());
                    result = fail("{} failed: {}", method, e.what());
                }
            }
        }
        if (text) {
            ctx_.writer->write_result_text(id, *text);
        } else if (result) {
            if (result->is_object() && result->contains("id")) {
                // The core would take such a result for an answer of its own; keep it out.
                slog::error(kTarget, "{} produced a result with a top-level id; dropped it",
                            method);
                result->erase("id");
            }
            ctx_.writer->write_result(id, *result);
        } else {
            slog::debug(kTarget, "{} answered with error: {}", method, result.error().message);
            ctx_.writer->write_error(id, result.error().message);
        }
        {
            // Lowered under the lock `run` waits with; otherwise the last request could finish
            // between its check of the count and its going to sleep, and the wake-up would be
            // missed.
            std::lock_guard guard(idle_lock_);
            running_.fetch_sub(1);
        }
        idle_.notify_all();
    };
    if (entry != nullptr && !entry->store.empty()) {
        // A strand runs its tasks one at a time in posting order, and only the reading thread
        // posts here, so writes to one store keep their arrival order while other stores proceed
        // on other threads of the pool.
        asio::post(strands_.at(entry->store), std::move(run));
    } else if (entry == nullptr || entry->quick) {
        // An unknown name needs only its error written, so it does not queue behind slow methods.
        asio::post(quick_pool_, std::move(run));
    } else {
        asio::post(pool_, std::move(run));
    }
}

}  // namespace quorvel::fax_sidecar
