#pragma once
// Sending one fax: the sidecar prepares a plan, the core uploads each of its sessions as one
// multipart POST (never resent) and reports the outcome back to the sidecar's outbox.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "api/api_error.h"
#include "api/skyswitch/send_plan.h"
#include "common/json.h"

namespace quorvel {
struct AppState;
class EventSink;
class SidecarClient;
}  // namespace quorvel

namespace quorvel::skyswitch {

struct SendFaxArgs {
    std::string recipient;
    std::vector<std::string> files;
    std::string caller_id;
    bool include_cover = false;
    std::string cover_attn;
    std::string cover_memo;
};

struct SendFaxResult {
    bool ok = false;
    std::uint64_t sessions_sent = 0;
    std::uint64_t sessions_total = 0;
    std::optional<std::string> error;
    std::string outbox_key;
    // The id the service gave the accepted fax (the first session's); handed to the sidecar,
    // which follows the fax to delivery, and not part of the page's answer.
    std::string fax_id;
    bool operator==(const SendFaxResult&) const = default;
};
OrderedJson send_fax_result_json(const SendFaxResult& r);

inline constexpr const char* kNothingToSend = "nothing to send";

// Empty when `mime` is a media type ("type/subtype" with optional "; name=value" parameters),
// else why not.
std::optional<std::string> media_type_error(std::string_view mime);

// The first `max_chars` Unicode characters of `text` (never half a character).
std::string first_chars(std::string_view text, std::size_t max_chars);

// A failure of the uploads that is not the fax service's answer: the sessions accepted before it
// stay sent.
struct UploadFailure {
    ApiError error;
    std::uint64_t sessions_sent = 0;
};

// Every session accepted, or ended in-band (a refused session, an unreadable attachment).
tl::expected<SendFaxResult, UploadFailure> upload_fax_sessions(const PreparedSendPlan& plan,
                                                               const AppState& state);

using SendFaxOutcome = tl::expected<SendFaxResult, std::string>;
// Runs one piece of work where blocking is allowed (the token refresh and the uploads: libcurl
// and file reads).
using RunBlocking = std::function<void(std::function<void()>)>;

// The whole send; `done` gets the result or the text the command rejects with. The sidecar's
// two calls (`prepare_send`, `record_send_result`) are awaited from their replies, the rest runs
// through `run_blocking`, so no thread waits on the sidecar. `app` may be null (no progress
// event then).
void send_fax(std::shared_ptr<const AppState> state, std::shared_ptr<SidecarClient> sidecar,
              std::shared_ptr<EventSink> app, SendFaxArgs args, RunBlocking run_blocking,
              std::function<void(SendFaxOutcome)> done);

}  // namespace quorvel::skyswitch
