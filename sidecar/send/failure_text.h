#pragma once
// What the outbox tells the user about a failed send. The core reports an upload's failure in
// its own words ("network: ...", "HTTP 401: ...", "unexpected response: not retryable: ...");
// the outbox shows the cause in plain words instead, and the log keeps the original.
#include <string>
#include <string_view>

namespace quorvel::fax_sidecar {

inline constexpr const char* kNoFaxIdText =
    "The fax service took the fax but gave no id to follow it by, so whether it was delivered "
    "is unknown";

// `error`: the core's (or the sidecar's own) failure text of an upload.
std::string plain_send_failure(std::string_view error);

}  // namespace quorvel::fax_sidecar
