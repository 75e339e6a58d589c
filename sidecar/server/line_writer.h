#pragma once
// The one writer of the protocol channel: every answer, event and call to the core goes out
// through here as one compact JSON line, written whole under one lock so lines never interleave.
#include <mutex>
#include <string>
#include <string_view>

#include "common/json.h"

namespace quorvel::fax_sidecar {

class LineWriter {
  public:
    explicit LineWriter(int fd) : fd_(fd) {}

    // Answers to the core's requests.
    bool write_result(const Json& id, const Json& result);
    bool write_error(const Json& id, std::string_view message);
    // Events the core relays to the page.
    bool write_event(std::string_view event, const Json& data);
    // A call to the core; its params are shielded like every other payload.
    bool write_call(std::uint64_t sidecar_rpc_id, std::string_view method, const Json& params);

    bool broken() const;

  private:
    bool write_line(std::string line);

    int fd_;
    mutable std::mutex lock_;
    bool broken_ = false;
};

// Compact JSON of a payload (result, event data, params). Invalid UTF-8 in texts is replaced
// rather than failing the answer. The core treats any line holding the quoted key
// "sidecar_rpc_id" as a call from us, so inside payloads that key text is written with its
// underscores escaped (\u005f): the same JSON value, but no false call on the core's side.
std::string payload_json(const Json& value);

}  // namespace quorvel::fax_sidecar
