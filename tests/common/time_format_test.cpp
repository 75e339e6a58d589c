#include "common/time_format.h"

#include <date/date.h>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

using namespace std::chrono;

// Kept in nanoseconds, so the small fractions below can be added without rounding.
const sys_time<nanoseconds> kBase =
    date::sys_days{date::year{2026} / 5 / 1} + hours{9} + minutes{30};

TEST(TimeFormat, FractionWithThreeSixOrNineDigits) {
    struct Case {
        nanoseconds frac;
        const char* z;
    };
    // Digits come in groups of three, as few as hold the value: 250ms needs three, 1us six and
    // 100ns nine. A zero fraction is left out along with its point.
    const Case cases[] = {
        {0ns, "2026-05-01T09:30:00Z"},
        {250ms, "2026-05-01T09:30:00.250Z"},
        {1us, "2026-05-01T09:30:00.000001Z"},
        {123456789ns, "2026-05-01T09:30:00.123456789Z"},
        {100ns, "2026-05-01T09:30:00.000000100Z"},
    };
    for (const auto& c : cases) {
        // The clock's own duration may be coarser than nanoseconds, and that conversion must be
        // explicit.
        const auto t = time_point_cast<system_clock::duration>(kBase + c.frac);
        EXPECT_EQ(format_rfc3339(t), c.z);
    }
    EXPECT_EQ(format_rfc3339(time_point_cast<system_clock::duration>(kBase + 250ms),
                             UtcOffsetStyle::PlusZero),
              "2026-05-01T09:30:00.250+00:00");
}

TEST(TimeFormat, ParsesRfc3339WithRequiredOffset) {
    struct Case {
        const char* text;
        // The distance from kBase, or nullopt where parsing must fail.
        std::optional<nanoseconds> offset_from_base;
    };
    // The offset is subtracted: 11:30 at +02:00 and 08:00 at -01:30 are both 09:30 UTC. A tenth
    // fraction digit is cut off, not rounded.
    const Case cases[] = {
        {"2026-05-01T09:30:00Z", 0ns},
        {"2026-05-01T09:30:00.5Z", 500ms},
        {"2026-05-01t09:30:00z", 0ns},
        {"2026-05-01T11:30:00+02:00", 0ns},
        {"2026-05-01T08:00:00-01:30", 0ns},
        {"2026-05-01T09:30:00.1234567891Z", 123456789ns},
        {"2026-05-01T09:30:00", std::nullopt},
        {"2026-05-01 09:30:00Z", std::nullopt},
        {"2026-05-01T09:30:00+0200", std::nullopt},
        {"2026-02-30T09:30:00Z", std::nullopt},
        {"2026-05-01T09:30:00.Z", std::nullopt},
        {"2026-05-01T09:30:00Z ", std::nullopt},
        {"", std::nullopt},
        // A nanosecond count holds 1677-09-21T00:12:43.145224192Z to
        // 2262-04-11T23:47:16.854775807Z.
        {"4052-12-19T06:45:46Z", std::nullopt},
        {"9999-12-31T23:59:59.999999999-23:59", std::nullopt},
        {"0000-01-01T00:00:00+23:59", std::nullopt},
        {"2262-04-11T23:47:17Z", std::nullopt},
        {"2262-04-11T23:47:16.9Z", std::nullopt},
        {"1677-09-21T00:12:43Z", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = parse_rfc3339(c.text);
        // Once both sides agree, a parsed value means the case has an offset to dereference.
        ASSERT_EQ(r.has_value(), c.offset_from_base.has_value()) << c.text;
        if (r) {
            EXPECT_EQ(*r - kBase, *c.offset_from_base) << c.text;
        }
    }
}

// Instants before 1970 are negative counts: they are read like any other, right up to the first
// and last nanosecond a count can hold.
TEST(TimeFormat, ParsesDatesBefore1970AndUpToTheRangesEdges) {
    using Ns = sys_time<nanoseconds>;
    const auto day = [](int y, unsigned m, unsigned d) {
        return Ns{date::sys_days{date::year{y} / date::month{m} / date::day{d}}};
    };
    struct Case {
        const char* text;
        std::optional<Ns> at;
    };
    const Case cases[] = {
        {"1969-12-31T23:59:59Z", Ns{-1s}},
        {"1969-12-31T23:59:59.5Z", Ns{-500ms}},
        {"1969-12-31T23:59:59.999999999+00:00", Ns{-1ns}},
        {"1970-01-01T00:00:00Z", Ns{0ns}},
        {"1970-01-01T00:30:00+01:00", Ns{-30min}},
        {"1900-01-01T00:00:00Z", day(1900, 1, 1)},
        {"1900-01-01T00:00:00.25-05:00", day(1900, 1, 1) + 5h + 250ms},
        {"1677-09-22T00:00:00Z", day(1677, 9, 22)},
        {"1677-09-21T00:12:44Z", Ns{nanoseconds{-9'223'372'036'000'000'000}}},
        {"1677-09-21T00:12:43.145224192Z", Ns::min()},
        {"1677-09-21T00:12:43.145224191Z", std::nullopt},
        {"1677-09-21T00:12:43Z", std::nullopt},
        {"1677-09-20T23:59:59Z", std::nullopt},
        {"1677-09-21T01:12:43.2+01:00", Ns::min() + 54775808ns},
        {"2262-04-11T00:00:00Z", day(2262, 4, 11)},
        {"2262-04-11T23:47:16.854775807Z", Ns::max()},
        {"2262-04-11T23:47:16.854775808Z", std::nullopt},
        {"2262-04-12T00:00:00Z", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto r = parse_rfc3339(c.text);
        ASSERT_EQ(r.has_value(), c.at.has_value()) << c.text;
        if (r) {
            EXPECT_EQ(r->time_since_epoch().count(), c.at->time_since_epoch().count()) << c.text;
        }
    }
}

}  // namespace
}  // namespace quorvel
