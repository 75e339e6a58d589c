#pragma once
// Where the core's events to the page go. The desktop shell implements it (queueing the event for
// the page's listeners on the GTK main thread); tests replace it with a recorder.
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "common/json.h"

namespace quorvel {

class EventSink {
public:
    virtual ~EventSink() = default;

    // Queues `payload_json` (a complete JSON text) for every listener of `event`. Never blocks on
    // the page; the order of calls is the order the page sees. Fails only when the sink is gone.
    virtual tl::expected<void, std::string> emit_json(std::string_view event,
                                                      std::string payload_json) = 0;

    template <class J>
    tl::expected<void, std::string> emit(std::string_view event, const J& payload) {
        return emit_json(event, json_text(payload));
    }
};

}  // namespace quorvel
