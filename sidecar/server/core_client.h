#pragma once
// Calls from the sidecar to the core (`auth.ping`, `auth.get_bearer`, ...). Each call gets its own
// id and waits for the core's reply on our standard input with its own time-out, so a core that
// never answers costs one method its time-out and nothing else.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "common/json.h"
#include "sidecar/protocol.h"

namespace quorvel::fax_sidecar {

class LineWriter;

class CoreClient {
  public:
    explicit CoreClient(LineWriter& writer) : writer_(writer) {}

    // The reply's result, or its error text, or a text saying why no reply came.
    tl::expected<Json, std::string> call(std::string_view method, const Json& params,
                                         std::chrono::milliseconds timeout);

    // The core's reply to one of our calls.
    void deliver_reply(const SidecarRpcReply& reply);

    // Standard input ended: every waiting call fails now, later calls fail at once.
    void close();

  private:
    using Reply = tl::expected<Json, std::string>;

    LineWriter& writer_;
    std::atomic<std::uint64_t> next_id_{1};
    std::mutex lock_;
    std::map<std::uint64_t, std::promise<Reply>> pending_;
    bool closed_ = false;
};

}  // namespace quorvel::fax_sidecar
