#pragma once
// The sidecar's side of the JSON-lines channel. A reader thread takes one line at a time from
// standard input: replies to our own calls go to the CoreClient; requests are posted to a thread
// pool, so a slow method never holds up a fast one or the reader; the quick methods (answered
// from memory or local files) have a small pool of their own, so even a pool full of downloads,
// conversions and scans never delays them. Requests that write one store
// go through that store's strand: they are applied in the order they arrived, and still never
// wait for another store or for the other methods. Every request is answered exactly once, in the
// order the methods finish.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

#include "common/json.h"
#include "server/method_context.h"
#include "server/method_registry.h"

namespace quorvel::fax_sidecar {

class ProtocolServer {
  public:
    ProtocolServer(int in_fd, MethodRegistry& registry, MethodContext& ctx, size_t threads);
    ~ProtocolServer();

    // Announces `sidecar_ready`, then reads until standard input ends. Returns once the requests
    // still running have finished, or after `grace` when some have not (false then).
    bool run(std::chrono::milliseconds grace);

    // One line of input (public for the reader and for in-process tests).
    void handle_line(std::string_view line);

  private:
    void dispatch(std::uint64_t id, std::string method, Json params);

    int in_fd_;
    MethodRegistry& registry_;
    MethodContext& ctx_;
    asio::thread_pool pool_;
    asio::thread_pool quick_pool_;
    // One per store that methods write; built before the reader starts, then only read.
    std::map<std::string, asio::strand<asio::thread_pool::executor_type>, std::less<>> strands_;
    std::atomic<size_t> running_{0};
    std::mutex idle_lock_;
    std::condition_variable idle_;  // signalled whenever a request finishes
};

}  // namespace quorvel::fax_sidecar
