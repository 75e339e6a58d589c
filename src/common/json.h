#pragma once
// JSON types used across the core.
//
// Generic values (configuration sections, sidecar params and results, backend replies kept as
// values) are `Json`: its objects keep their keys in ascending byte order, which is the order the
// core writes them in. Records whose fields have a declared order (command results, event
// payloads) are built as `OrderedJson`, which keeps insertion order.
#include <nlohmann/json.hpp>

namespace quorvel {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The same value as `OrderedJson`, its keys in ascending order. Texts, keys and containers are
// moved, not copied: results of megabytes (a stored value, a sidecar's answer) pass through this.
OrderedJson to_ordered(Json&& value);

}  // namespace quorvel
