#pragma once
// The libcurl side of the HTTP layer: one shared connection cache (plus DNS and TLS sessions) for
// every request of the process, and one blocking exchange per call.
//
// Certificates and host names are always verified, only http and https are spoken, and redirects
// are never followed: an Authorization header therefore cannot travel to another origin.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "http/request_spec.h"

namespace quorvel {

// One attempt, ready for the wire.
struct WireRequest {
    HttpMethod method = HttpMethod::Get;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;  // in order, Authorization first
    // Exactly one of these describes the body (none when all are empty/unset).
    std::optional<std::pair<std::string, std::string>> raw_body;  // (content type, bytes)
    std::optional<MultipartForm> form;
    std::chrono::milliseconds timeout{15000};
};

class CurlClient {
  public:
    // Fails with libcurl's text when its global state or the share handle cannot be set up.
    static tl::expected<std::unique_ptr<CurlClient>, std::string> create();
    ~CurlClient();
    CurlClient(const CurlClient&) = delete;
    CurlClient& operator=(const CurlClient&) = delete;

    // Runs one exchange. Any answer is a response (whatever its status); a failure before the
    // answer's headers arrived is the client's error text. Safe to call from many threads.
    tl::expected<HttpResponse, std::string> perform(const WireRequest& request);

    // Bodies above this size are cut off and reported as unreadable.
    static constexpr std::size_t kMaxBodyBytes = 256u * 1024u * 1024u;

  private:
    struct Impl;
    explicit CurlClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel
