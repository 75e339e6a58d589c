#pragma once
// What the rest of the core sees of the running fax sidecar: its ready flag and one request call.
// The real implementation is the SidecarHandle; tests substitute a scripted fake.
#include <chrono>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "common/json.h"

namespace quorvel {

struct SidecarError {
    enum class Kind { NotFound, Spawn, Exited, StdinWrite, Timeout, ChannelClosed, Remote, JsonEncode };
    Kind kind;
    std::string detail;  // the payload's own text (for NotFound: the candidate list, debug form)
};
// The display texts, e.g. "RPC timeout after 30s" or "sidecar returned error: {}".
std::string sidecar_error_message(const SidecarError& e);

class SidecarClient {
public:
    virtual ~SidecarClient() = default;
    virtual bool is_ready() const = 0;
    // Sends one request and waits (blocking the calling thread) for its answer or the time-out.
    virtual tl::expected<Json, SidecarError> request(std::string_view method, Json params,
                                                     std::chrono::milliseconds timeout) = 0;
};

}  // namespace quorvel
