#pragma once
// A bound on how deeply JSON read from another process may nest.
//
// nlohmann parses without recursion, but copying, comparing and writing a value recurse once per
// level, so a line nested 100,000 deep would overflow a thread's stack long after it was read.
// Lines are therefore bounded where they are parsed: the parser callback drops every container
// that would open below the bound and the caller answers the line with an error.
#include <string>
#include <string_view>

#include "common/json.h"

namespace quorvel {

inline constexpr int kMaxJsonDepth = 128;

// The text a deeper value is refused with.
inline std::string json_too_deep_text() {
    return "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
}

// Part of a parser callback: call it with every event; false drops the container it opens.
class JsonDepthGuard {
  public:
    bool admit(int depth, Json::parse_event_t event) {
        const bool opens = event == Json::parse_event_t::object_start ||
                           event == Json::parse_event_t::array_start;
        if (opens && depth >= kMaxJsonDepth) {
            exceeded_ = true;
            return false;
        }
        return true;
    }
    bool exceeded() const { return exceeded_; }

  private:
    bool exceeded_ = false;
};

// Parses `text` whole, or returns a discarded value when it is not JSON; `too_deep` tells
// whether anything nested deeper than the bound (the value then lacks those parts).
template <class J = Json>
J parse_json_bounded(std::string_view text, bool& too_deep) {
    JsonDepthGuard guard;
    J value = J::parse(
        text.begin(), text.end(),
        [&guard](int depth, typename J::parse_event_t event, J&) {
            return guard.admit(depth, event);
        },
        /*allow_exceptions=*/false);
    too_deep = guard.exceeded();
    return value;
}

}  // namespace quorvel
