#pragma once
// JSON types used across the core.
//
// Generic values (configuration sections, sidecar params and results, backend replies kept as
// values) are `Json`: its objects keep their keys in ascending byte order, which is the order the
// core writes them in. Records whose fields have a declared order (command results, event
// payloads) are built as `OrderedJson`, which keeps insertion order.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvel {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The text of a value as it leaves the process (answers, events, lines, files): invalid UTF-8 in
// a string, which outside text can always carry, is written as U+FFFD instead of failing the
// whole value. `indent` as for dump(): -1 is compact.
template <class J>
std::string json_text(const J& value, int indent = -1);

// Appends the compact text of `value` (exactly what json_text(value) returns) to `out`. Plain
// ASCII runs of strings are copied whole: a stored text of megabytes is written at memory speed,
// where the library's serializer takes its bytes one at a time.
void append_json_text(std::string& out, const Json& value);
void append_json_text(std::string& out, const OrderedJson& value);
// The same for one string, written as a JSON string.
void append_json_string(std::string& out, std::string_view text);

template <class J>
std::string json_text(const J& value, int indent) {
    if (indent >= 0) return value.dump(indent, ' ', false, J::error_handler_t::replace);
    std::string out;
    append_json_text(out, value);
    return out;
}

// The same value as `OrderedJson`, its keys in ascending order. Texts, keys and containers are
// moved, not copied: results of megabytes (a stored value, a sidecar's answer) pass through this.
OrderedJson to_ordered(Json&& value);

}  // namespace quorvel
