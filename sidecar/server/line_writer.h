#pragma once
// The one writer of the protocol channel: every answer, event and call to the core goes out
// through here as one compact JSON line (built by the shared protocol writers), written whole
// under one lock so lines never interleave.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "common/json.h"

namespace quorvel::fax_sidecar {

class LineWriter {
  public:
    explicit LineWriter(int fd) : fd_(fd) {}

    // Answers to the core's requests.
    bool write_result(std::uint64_t id, const Json& result);
    bool write_result_text(std::uint64_t id, std::string_view result_text);
    bool write_error(std::uint64_t id, std::string_view message);
    // Events the core relays to the page.
    bool write_event(std::string_view event, const Json& data);
    // A call to the core.
    bool write_call(std::uint64_t sidecar_rpc_id, std::string_view method, const Json& params);

    bool broken() const;

  private:
    bool write_line(const std::string& line);

    int fd_;
    mutable std::mutex lock_;
    bool broken_ = false;
};

// The core takes any line holding the quoted key "sidecar_rpc_id" for a call from us. Inside
// payloads (a contact named so) that text is rewritten with its underscores escaped (\u005f): the
// same JSON value, but no false call on the core's side. `keep_first` leaves the first occurrence,
// the record's own key of a call line.
void shield_call_key(std::string& line, bool keep_first);

}  // namespace quorvel::fax_sidecar
