#pragma once
// The LibertyRx listener: a small HTTP/1.1 server on the configured port, on every interface so
// the pharmacy's LibertyRx server on the LAN can reach it. One request per connection; the
// addresses, the key and the request form are checked by LibertyRequests. Sockets are served
// on the listener's own thread, without ever waiting on one client; the faxes of finished
// requests are taken on a few workers beside it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <tl/expected.hpp>

#include "integrations/liberty_requests.h"

namespace quorvel::fax_sidecar {

// What the listener lets its clients hold. Addresses that are not allowed are turned away as
// they connect and hold none of it. Each allowed address also has bounds of its own, well
// below the shared ones, so one client that is slow or misbehaves cannot lock out the others.
struct LibertyLimits {
    // Connections open at once; more are closed as they come, so that clients that connect and
    // then say nothing cannot use up the sidecar's file handles.
    int max_connections = 32;
    int max_connections_per_peer = 8;
    // A connection whose request head is not complete by then is closed, so idle clients cannot
    // keep the places of real ones for long.
    std::chrono::milliseconds head_deadline{10'000};
    // Everything of one request, head and body.
    std::chrono::milliseconds connection_deadline{30'000};
    // The bodies of all open connections together, counted by their declared lengths when their
    // heads pass; a request that would go past it gets 503 before its body is read.
    std::size_t max_body_bytes_held = 2 * kLibertyMaxBodyBytes;
    std::size_t max_body_bytes_held_per_peer = kLibertyMaxBodyBytes;
    // A body must keep coming: in every window at least this much of it (or all that is still
    // missing) arrives, else the connection is closed. Zero bytes turn the check off.
    std::chrono::milliseconds rate_window{5'000};
    std::size_t min_body_bytes_per_window = 16 * 1024;
    // Threads that take the faxes of complete requests (decoding, storing, queueing).
    int take_workers = 2;
};

inline constexpr int kLibertyMaxConnections = LibertyLimits{}.max_connections;

class LibertyListener {
  public:
    explicit LibertyListener(LibertyRequests& requests, LibertyLimits limits = {});
    ~LibertyListener();

    // Listens on `port` (a running listener on another port is moved); the error says why not.
    tl::expected<void, std::string> start(std::int64_t port);
    void stop();
    bool running() const;
    std::uint16_t port() const;

  private:
    struct Server;
    LibertyRequests& requests_;
    LibertyLimits limits_;
    mutable std::mutex lock_;
    std::unique_ptr<Server> server_;
};

}  // namespace quorvel::fax_sidecar
