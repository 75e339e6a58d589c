#pragma once
// What the core does with one line of the sidecar's stdout: a call from the sidecar, an answer
// to one of the core's requests, or an event for the page.
#include <functional>
#include <string_view>

#include "common/event_sink.h"
#include "sidecar/protocol.h"
#include "sidecar/sidecar_channel.h"

namespace quorvel {

// Starts the answer to a call from the sidecar somewhere else; must not block the reader.
using StartHostCall = std::function<void(SidecarRpcRequest)>;

// `line` is one non-blank, trimmed line. Never fails: what it cannot use is logged and dropped.
void handle_sidecar_line(std::string_view line, SidecarChannel& channel, EventSink& events,
                         const StartHostCall& start_host_call);

// The page's event facility takes only letters, digits and "-", "/", ":", "_" in a name.
bool is_valid_event_name(std::string_view name);

}  // namespace quorvel
