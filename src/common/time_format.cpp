#include "common/time_format.h"

#include <date/date.h>

#include <cctype>

#include <fmt/format.h>

namespace quorvel {

using namespace std::chrono;

std::string format_rfc3339(system_clock::time_point t, UtcOffsetStyle style) {
    const auto ns = time_point_cast<nanoseconds>(t);
    // Rounds down, not toward zero, so the time of day stays positive before 1970: one hour before
    // the epoch becomes day -1 at 23:00.
    const auto day = floor<date::days>(ns);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss<nanoseconds> hms{ns - day};
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", int(ymd.year()),
                                  unsigned(ymd.month()), unsigned(ymd.day()), hms.hours().count(),
                                  hms.minutes().count(), hms.seconds().count());
    const long long frac = hms.subseconds().count();
    if (frac != 0) {
        // 250'000'000 ns prints as .250, 250'000 ns as .000250 and 1'500 ns as .000001500.
        if (frac % 1'000'000 == 0) {
            out += fmt::format(".{:03}", frac / 1'000'000);
        } else if (frac % 1'000 == 0) {
            out += fmt::format(".{:06}", frac / 1'000);
        } else {
            out += fmt::format(".{:09}", frac);
        }
    }
    out += style == UtcOffsetStyle::Z ? "Z" : "+00:00";
    return out;
}

namespace {

// The length test comes first, so a field that runs past the end fails instead of being read.
bool digits(std::string_view s, std::size_t pos, std::size_t n) {
    if (pos + n > s.size()) return false;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    }
    return true;
}

// Needs a range that digits() has accepted; with at most four digits the sum cannot overflow.
int number(std::string_view s, std::size_t pos, std::size_t n) {
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
}

}  // namespace

std::optional<sys_time<nanoseconds>> parse_rfc3339(std::string_view s,
                                                   DateTimeSeparator separator) {
    // YYYY-MM-DDTHH:MM:SS[.f+](Z|±hh:mm)
    const auto separates = [separator](char c) {
        return c == 'T' || c == 't' || (c == ' ' && separator == DateTimeSeparator::TOrBlank);
    };
    if (!digits(s, 0, 4) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' ||
        !digits(s, 8, 2) || !separates(s[10]) || !digits(s, 11, 2) || s[13] != ':' ||
        !digits(s, 14, 2) || s[16] != ':' || !digits(s, 17, 2)) {
        return std::nullopt;
    }
    const date::year_month_day ymd{date::year{number(s, 0, 4)},
                                   date::month{unsigned(number(s, 5, 2))},
                                   date::day{unsigned(number(s, 8, 2))}};
    const int hh = number(s, 11, 2), mm = number(s, 14, 2), ss = number(s, 17, 2);
    if (!ymd.ok() || hh > 23 || mm > 59 || ss > 60) return std::nullopt;

    std::size_t pos = 19;
    nanoseconds frac{0};
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        const std::size_t start = pos;
        long long value = 0;
        std::size_t kept = 0;
        while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
            if (kept < 9) {
                value = value * 10 + (s[pos] - '0');
                ++kept;
            }
            ++pos;
        }
        if (pos == start) return std::nullopt;
        for (; kept < 9; ++kept) value *= 10;
        frac = nanoseconds{value};
    }
    minutes offset{0};
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        if (!digits(s, pos + 1, 2) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
            !digits(s, pos + 4, 2)) {
            return std::nullopt;
        }
        const int oh = number(s, pos + 1, 2), om = number(s, pos + 4, 2);
        if (oh > 23 || om > 59) return std::nullopt;
        offset = minutes{oh * 60 + om};
        if (s[pos] == '-') offset = -offset;
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;

    // Second 60 (a leap second) lands on the first second of the next minute. Whole seconds
    // cover every four-digit year; nanoseconds only about 1677 to 2262, checked before the
    // conversion could overflow. Every bound is checked by moving the far end towards the
    // instant, never the instant towards an end: an instant before 1970 is negative, and
    // subtracting it from the latest one overflows.
    const sys_seconds whole =
        sys_seconds{date::sys_days{ymd}} + hours{hh} + minutes{mm} + seconds{ss} - offset;
    constexpr auto kEarliest = sys_time<nanoseconds>::min();
    constexpr auto kLatest = sys_time<nanoseconds>::max();
    if (whole < floor<seconds>(kEarliest) || whole > floor<seconds>(kLatest)) {
        return std::nullopt;
    }
    if (whole < ceil<seconds>(kEarliest)) {
        // The earliest second is only partly representable: count back from the next one.
        const sys_time<nanoseconds> next{whole + seconds{1}};
        const nanoseconds back = seconds{1} - frac;
        if (back > next - kEarliest) return std::nullopt;
        return next - back;
    }
    const sys_time<nanoseconds> at{whole};
    if (at > kLatest - frac) return std::nullopt;
    return at + frac;
}

}  // namespace quorvel
