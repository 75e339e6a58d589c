#pragma once
// The LibertyRx listener: a small HTTP/1.1 server on the configured port, on every interface so
// the pharmacy's LibertyRx server on the LAN can reach it. One request per connection; the
// addresses, the key and the request form are checked by LibertyRequests.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <tl/expected.hpp>

#include "integrations/liberty_requests.h"

namespace quorvel::fax_sidecar {

// Connections open at once; more are closed as they come, so that clients that connect and then
// say nothing cannot use up the sidecar's file handles.
inline constexpr int kLibertyMaxConnections = 32;

class LibertyListener {
  public:
    explicit LibertyListener(LibertyRequests& requests);
    ~LibertyListener();

    // Listens on `port` (a running listener on another port is moved); the error says why not.
    tl::expected<void, std::string> start(std::int64_t port);
    void stop();
    bool running() const;
    std::uint16_t port() const;

  private:
    struct Server;
    LibertyRequests& requests_;
    mutable std::mutex lock_;
    std::unique_ptr<Server> server_;
};

}  // namespace quorvel::fax_sidecar
