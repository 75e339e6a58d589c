#pragma once
// RFC 3339 texts for token times and event timestamps, always in UTC.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

enum class UtcOffsetStyle { Z, PlusZero };  // "...Z" or "...+00:00"

// "2026-05-01T09:30:00.250Z": the fraction of seconds appears only when it is not zero, with 3,
// 6 or 9 digits (the fewest that hold it exactly).
std::string format_rfc3339(std::chrono::system_clock::time_point t,
                           UtcOffsetStyle style = UtcOffsetStyle::Z);

// Between date and time: "T" (or "t"), or also a blank as RFC 3339 allows readers to take.
enum class DateTimeSeparator { T, TOrBlank };

// A date-time with a required offset ("Z" or "+hh:mm"/"-hh:mm") and an optional fraction of
// seconds, as an instant; empty when the text is anything else, and for an instant that a
// nanosecond count cannot hold (before 1677-09-22 or after 2262-04-11).
std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> parse_rfc3339(
    std::string_view text, DateTimeSeparator separator = DateTimeSeparator::T);

}  // namespace quorvel
