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

}  // namespace quorvel
