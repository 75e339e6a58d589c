#pragma once
// The LibertyRx listener: a small HTTP/1.1 server on the configured port, on every interface so
// the pharmacy's LibertyRx server on the LAN can reach it. One request per connection; the
// addresses, the key and the request form are checked by LibertyRequests.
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
// they connect and hold none of it.
struct LibertyLimits {
    // Connections open at once; more are closed as they come, so that clients that connect and
    // then say nothing cannot use up the sidecar's file handles.
    int max_connections = 32;
    // A connection whose request head is not complete by then is closed, so idle clients cannot
    // keep the places of real ones for long.
    std::chrono::milliseconds head_deadline{10'000};
    // Everything of one request, head and body.
    std::chrono::milliseconds connection_deadline{30'000};
    // The bodies of all open connections together, counted by their declared lengths when their
    // heads pass; a request that would go past it gets 503 before its body is read.
    std::size_t max_body_bytes_held = 2 * kLibertyMaxBodyBytes;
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
