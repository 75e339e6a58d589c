#pragma once
// What the rest of the core sees of the running fax sidecar: its ready flag and one request call.
// The real implementation is the SidecarHandle; tests substitute a scripted fake.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "common/json.h"

namespace quorvel {

struct SidecarError {
    enum class Kind {
        NotFound,
        Spawn,
        Exited,
        StdinWrite,
        Timeout,
        ChannelClosed,
        Remote,
        JsonEncode
    };
    Kind kind;
    std::string detail;  // the payload's own text (for NotFound: the candidate list, debug form)
};
// The display texts, e.g. "RPC timeout after 30s" or "sidecar returned error: {}".
std::string sidecar_error_message(const SidecarError& e);
// The text for the page: a refusal is the sidecar's own words, without the layer's prefix; the
// other kinds keep their display texts, which the page recognises.
std::string sidecar_error_reason(const SidecarError& e);

using SidecarOutcome = tl::expected<Json, SidecarError>;
using SidecarCallback = std::function<void(SidecarOutcome)>;
// The result as the JSON text of one value (UTF-8, nested within the bound), for callers that only
// pass it on: a result of megabytes is then never read into a value and written out again.
using SidecarTextOutcome = tl::expected<std::string, SidecarError>;
using SidecarTextCallback = std::function<void(SidecarTextOutcome)>;

class SidecarClient {
  public:
    virtual ~SidecarClient() = default;
    virtual bool is_ready() const = 0;
    // Sends one request; `done` runs exactly once with the answer, the error or the time-out,
    // from whatever thread finishes the call. Nothing waits in between: the time-out is a timer.
    virtual void request_async(std::string_view method, Json params,
                               std::chrono::milliseconds timeout, SidecarCallback done) = 0;
    // The same with the result as text. By default the value's text; the handle passes the
    // sidecar's own text on.
    virtual void request_text_async(std::string_view method, Json params,
                                    std::chrono::milliseconds timeout, SidecarTextCallback done);
    // Sends one request and waits for it. Only for threads that may block (the blocking pool,
    // tests), never for a thread of the task pool.
    SidecarOutcome request(std::string_view method, Json params, std::chrono::milliseconds timeout);
};

}  // namespace quorvel
