#include "sidecar/line_handler.h"

#include <algorithm>
#include <cctype>

#include "common/json_depth.h"
#include "common/log.h"

namespace quorvel {

bool is_valid_event_name(std::string_view name) {
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' ||
               c == '_';
    });
}

void handle_sidecar_line(std::string_view line, SidecarChannel& channel, EventSink& events,
                         const StartHostCall& start_host_call) {
    // A call is recognised before parsing, and is never tried as an answer or an event.
    if (line.find(kSidecarRpcProbe) != std::string_view::npos) {
        auto parsed = parse_line(line);
        auto call = parsed ? read_sidecar_rpc_request(*parsed) : std::nullopt;
        if (!call) {
            log::warn(kSidecarLogTarget,
                      "sidecar stdout had sidecar_rpc_id but failed to parse: {}", line);
            return;
        }
        start_host_call(std::move(*call));
        return;
    }

    // An answer whose caller only passes it on (the page's sidecar_rpc) is checked, not read into
    // a value: a result of megabytes goes on as the sidecar wrote it. The line's own object is
    // one level, so its result may nest one level less than a line.
    if (auto answer = answer_text_of(line); answer && channel.wants_text(answer->id) &&
                                            is_bounded_json(answer->result, kMaxJsonDepth - 1)) {
        if (!channel.complete_text(answer->id, std::string(answer->result))) {
            log::warn(kSidecarLogTarget, "sidecar response for unknown id={}", answer->id);
        }
        return;
    }

    auto parsed = parse_line(line);
    if (parsed && parsed->too_deep) {
        // Its value is incomplete: the waiting caller gets an error instead of a part of it.
        if (auto id = read_record_id(*parsed, "id")) {
            if (!channel.complete(*id, SidecarReply(tl::unexpected(json_too_deep_text())))) {
                log::warn(kSidecarLogTarget, "sidecar response for unknown id={}", *id);
            }
            return;
        }
    }
    if (parsed) {
        if (auto answer = read_rpc_response(*parsed); answer && answer->id) {
            SidecarReply reply =
                answer->error
                    ? SidecarReply(tl::unexpected(rpc_error_text(*answer->error)))
                    : SidecarReply(answer->result ? std::move(*answer->result) : Json(nullptr));
            if (!channel.complete(*answer->id, std::move(reply))) {
                log::warn(kSidecarLogTarget, "sidecar response for unknown id={}", *answer->id);
            }
            return;
        }
    }

    auto event = parsed ? read_rpc_event(*parsed) : std::nullopt;
    if (!event) {
        log::debug(kSidecarLogTarget, "sidecar stdout (unparsed): {}", line);
        return;
    }
    if (event->event == "sidecar_ready") {
        channel.set_ready();
        log::info(kSidecarLogTarget, "sidecar_ready received");
    }
    tl::expected<void, std::string> emitted;
    if (!is_valid_event_name(event->event)) {
        emitted = tl::unexpected(std::string(
            "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
    } else {
        emitted = events.emit(event->event, event->data);
    }
    if (!emitted) {
        log::warn(kSidecarLogTarget, "failed to emit sidecar event {}: {}", event->event,
                  emitted.error());
    }
}

}  // namespace quorvel
