/*
 * Stores emitted events in arrival order under one lock, so emitting and querying may happen on
 * different threads. Queries return copies, which stay valid after later emits or a clear.
 */
#include "support/recording_event_sink.h"

namespace quorvel::testing {

tl::expected<void, std::string> RecordingEventSink::emit_json(std::string_view event,
                                                              std::string payload_json) {
    // Parsing comes before the text is moved into the record. With exceptions off, malformed JSON
    // gives a discarded value and the event is still recorded with its raw text.
    OrderedJson parsed = OrderedJson::parse(payload_json, nullptr, false);
    std::lock_guard g(lock_);
    if (failing_) return tl::unexpected(failure_);
    events_.push_back(
        RecordedEvent{std::string(event), std::move(payload_json), std::move(parsed)});
    changed_.notify_all();
    return {};
}

std::vector<RecordedEvent> RecordingEventSink::events() const {
    std::lock_guard g(lock_);
    return events_;
}

std::vector<RecordedEvent> RecordingEventSink::named(std::string_view name) const {
    std::lock_guard g(lock_);
    std::vector<RecordedEvent> out;
    for (const auto& e : events_) {
        if (e.name == name) out.push_back(e);
    }
    return out;
}

std::size_t RecordingEventSink::count() const {
    std::lock_guard g(lock_);
    return events_.size();
}

void RecordingEventSink::clear() {
    std::lock_guard g(lock_);
    events_.clear();
}

void RecordingEventSink::fail_with(std::string error) {
    std::lock_guard g(lock_);
    failing_ = true;
    failure_ = std::move(error);
}

void RecordingEventSink::stop_failing() {
    std::lock_guard g(lock_);
    failing_ = false;
}

bool RecordingEventSink::wait_for_count(std::size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock g(lock_);
    // Looks at events held now, not ever emitted: after three events and a clear, waiting for one
    // needs a new emit.
    return changed_.wait_for(g, limit, [&] { return events_.size() >= n; });
}

}  // namespace quorvel::testing
