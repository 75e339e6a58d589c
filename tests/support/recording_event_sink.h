#pragma once
// Records every event the core emits (name, raw JSON text and the parsed payload) so tests can
// assert on what the page would have seen, in order. Usable wherever an AppHandle is expected.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "common/app_handle.h"
#include "common/json.h"

namespace quorvel::testing {

struct RecordedEvent {
    std::string name;
    std::string text;     // the payload exactly as emitted
    OrderedJson payload;  // parsed, keys in emitted order
};

class RecordingEventSink : public AppHandle {
public:
    tl::expected<void, std::string> emit_json(std::string_view event,
                                              std::string payload_json) override;

    std::vector<RecordedEvent> events() const;
    std::vector<RecordedEvent> named(std::string_view name) const;
    std::size_t count() const;
    void clear();

    // While set, every emit fails with `error` (and records nothing).
    void fail_with(std::string error);
    void stop_failing();

    // Waits (real time, bounded) until at least `n` events have been recorded.
    bool wait_for_count(std::size_t n,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<RecordedEvent> events_;
    std::string failure_;
    bool failing_ = false;
};

}  // namespace quorvel::testing
