#pragma once
// The JSON-lines protocol between the core and the fax sidecar, in both directions.
//
// Five records cross the child's stdin and stdout, one compact JSON object per line:
//   core -> sidecar: RpcRequest {id, method, params} and SidecarRpcReply {host_rpc_id,
//   result|error} sidecar -> core: RpcResponse {id, result, error}, RpcEvent {event, data} and
//                    SidecarRpcRequest {sidecar_rpc_id, method, params}
// Readers are strict the way both programs expect: a listed key given twice makes the line
// unreadable as that record, null in an optional member counts as absent, unlisted keys are
// ignored, and a record may also come as an array of its members in order. Writers put the
// record's keys in their declared order and every object inside a value in ascending key order.
//
// Nothing here knows about processes or handles, so the sidecar program links it as well.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "common/json.h"

namespace quorvel {

// One line parsed once; each record reader looks at the same value.
struct ParsedLine {
    Json value;
    std::vector<std::string> repeated_keys;  // top-level object keys seen more than once
    // Nested deeper than kMaxJsonDepth: the deep parts are missing, so no record may be read
    // from it; only a top-level id is left to answer with an error.
    bool too_deep = false;
};

// Not JSON (or trailing text after the value): nullopt.
std::optional<ParsedLine> parse_line(std::string_view line);

// An answer laid out as the sidecar writes one, {"id":N,"result":V}, with V as it stands in the
// line. Nothing is checked of V here (see is_bounded_json); any other line gives nullopt.
struct AnswerText {
    std::uint64_t id = 0;
    std::string_view result;
};
std::optional<AnswerText> answer_text_of(std::string_view line);
// Whether `text` is one JSON value, in UTF-8, whose containers nest no deeper than `max_depth`.
bool is_bounded_json(std::string_view text, int max_depth);

struct RpcRequest {
    std::uint64_t id = 0;
    std::string method;
    Json params;  // null when the caller has none
};

struct RpcResponse {
    std::optional<std::uint64_t> id;  // a line without one is not an answer
    std::optional<Json> result;
    std::optional<Json> error;  // present: the call failed (see rpc_error_text)
};

struct RpcEvent {
    std::string event;
    Json data;  // null when absent
};

struct SidecarRpcRequest {
    std::uint64_t sidecar_rpc_id = 0;
    std::string method;
    Json params;  // null when absent
};

struct SidecarRpcReply {
    std::uint64_t host_rpc_id = 0;
    std::optional<Json> result;
    std::optional<std::string> error;
};

// Every reader refuses a line that nested too deeply.
std::optional<RpcRequest> read_rpc_request(const ParsedLine& line);
// An answer takes its result and error out of `line` (they can be megabytes); every other member,
// and a line that is no answer, stays as it was, so the line can still be read as an event.
std::optional<RpcResponse> read_rpc_response(ParsedLine& line);
std::optional<RpcEvent> read_rpc_event(const ParsedLine& line);
std::optional<SidecarRpcRequest> read_sidecar_rpc_request(const ParsedLine& line);
std::optional<SidecarRpcReply> read_sidecar_rpc_reply(const ParsedLine& line);

// The record's id under `key` (or its first member in the array form), also from a line that
// nested too deeply, so such a line can still be answered with an error.
std::optional<std::uint64_t> read_record_id(const ParsedLine& line, std::string_view key);

// An error member as the caller sees it: a JSON text unchanged, anything else as compact JSON.
std::string rpc_error_text(const Json& error);

// A call from the sidecar is recognised by this key before any parsing.
inline constexpr std::string_view kSidecarRpcProbe = "\"sidecar_rpc_id\"";

// Writers: one compact line ending in "\n". The error is the JSON writer's text (a text that is
// not valid UTF-8 cannot be written).
using LineResult = tl::expected<std::string, std::string>;
LineResult write_rpc_request(std::uint64_t id, std::string_view method, const Json& params);
LineResult write_sidecar_rpc_reply(std::uint64_t host_rpc_id,
                                   const tl::expected<Json, std::string>& outcome);
LineResult write_rpc_response(std::uint64_t id, const tl::expected<Json, std::string>& outcome);
// The same lines without an outcome built around the value, which would copy it.
LineResult write_rpc_result(std::uint64_t id, const Json& result);
// The same with the result already written as compact JSON text.
LineResult write_rpc_result_text(std::uint64_t id, std::string_view result_text);
LineResult write_rpc_error(std::uint64_t id, std::string_view error);
LineResult write_rpc_event(std::string_view event, const Json& data);
LineResult write_sidecar_rpc_request(std::uint64_t sidecar_rpc_id, std::string_view method,
                                     const Json& params);

}  // namespace quorvel
