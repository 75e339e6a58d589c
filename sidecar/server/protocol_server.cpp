#include "server/protocol_server.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include <asio/post.hpp>

#include "logging/sidecar_log.h"
#include "server/core_client.h"
#include "server/line_writer.h"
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

ProtocolServer::ProtocolServer(int in_fd, MethodRegistry& registry, MethodContext& ctx,
                               size_t threads)
    : in_fd_(in_fd), registry_(registry), ctx_(ctx), pool_(threads) {}

ProtocolServer::~ProtocolServer() {
    pool_.join();
}

bool ProtocolServer::run(std::chrono::milliseconds grace) {
    ctx_.emit_event("sidecar_ready", Json{{"version", QUORVEL_VERSION}});
    slog::info(kTarget, "ready ({} methods)", registry_.size());

    std::string pending;
    char buf[8192];
    while (true) {
        ssize_t n = ::read(in_fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            slog::error(kTarget, "standard input read error: {}", std::strerror(errno));
            break;
        }
        if (n == 0) break;
        pending.append(buf, static_cast<size_t>(n));
        size_t start = 0;
        for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
            handle_line(std::string_view(pending).substr(start, nl - start));
        }
        pending.erase(0, start);
    }
    if (!trim_view(pending).empty()) handle_line(pending);

    slog::info(kTarget, "standard input closed; finishing {} running request(s)", running_.load());
    ctx_.core->close();
    std::unique_lock lock(idle_lock_);
    return idle_.wait_for(lock, grace, [this] { return running_.load() == 0; });
}

void ProtocolServer::handle_line(std::string_view raw) {
    std::string_view line = trim_view(raw);
    if (line.empty()) return;
    Json msg = Json::parse(line, nullptr, false);
    if (msg.is_discarded() || !msg.is_object()) {
        slog::warn(kTarget, "ignoring unreadable input line: {}", line);
        return;
    }
    if (msg.contains("host_rpc_id")) {
        ctx_.core->deliver_reply(msg);
        return;
    }
    auto id = msg.find("id");
    if (id == msg.end() || id->is_null()) {
        slog::warn(kTarget, "ignoring request without id: {}", line);
        return;
    }
    auto method = msg.find("method");
    if (method == msg.end() || !method->is_string()) {
        ctx_.writer->write_error(*id, "request has no method name");
        return;
    }
    Json params = msg.value("params", Json());
    if (params.is_null()) params = Json::object();
    dispatch(*id, method->get<std::string>(), std::move(params));
}

void ProtocolServer::dispatch(Json id, std::string method, Json params) {
    running_.fetch_add(1);
    asio::post(pool_, [this, id = std::move(id), method = std::move(method),
                       params = std::move(params)]() mutable {
        slog::debug(kTarget, "request {} id={}", method, id.dump());
        MethodResult result = fail("unknown method: {}", method);
        if (const MethodHandler* handler = registry_.find(method)) {
            if (!params.is_object()) {
                result = fail("params of {} must be an object", method);
            } else {
                try {
                    result = (*handler)(ctx_, params);
                } catch (const std::exception& e) {
                    slog::error(kTarget, "{} failed unexpectedly: {}", method, e.what());
                    result = fail("{} failed: {}", method, e.what());
                }
            }
        }
        if (result) {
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
            std::lock_guard guard(idle_lock_);
            running_.fetch_sub(1);
        }
        idle_.notify_all();
    });
}

}  // namespace quorvel::fax_sidecar
