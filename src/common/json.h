#pragma once
// JSON types used across the core.
//
// Generic values (configuration sections, sidecar params and results, backend replies kept as
// values) are `Json`: its objects keep their keys in ascending byte order, which is the order the
// core writes them in. Records whose fields have a declared order (command results, event
// payloads) are built as `OrderedJson`, which keeps insertion order.
#include <string>

#include <nlohmann/json.hpp>

namespace quorvel {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The text of a value as it leaves the process (answers, events, lines, files): invalid UTF-8 in
// a string, which outside text can always carry, is written as U+FFFD instead of failing the
// whole value. `indent` as for dump(): -1 is compact.
template <class J>
std::string json_text(const J& value, int indent = -1) {
    return value.dump(indent, ' ', false, J::error_handler_t::replace);
}

// The same value as `OrderedJson`, its keys in ascending order. Texts, keys and containers are
// moved, not copied: results of megabytes (a stored value, a sidecar's answer) pass through this.
OrderedJson to_ordered(Json&& value);

}  // namespace quorvel
