/*
 * Checks which texts SemVer accepts, how it writes them back and how it orders them. The update
 * check relies on this order to decide whether a release is newer, so pre-releases and multi-digit
 * numbers get the closest attention.
 */
#include "update/version.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(SemVerTest, ParsesOnlyStrictVersions) {
    struct Case {
        const char* text;
        bool valid;
    };
    // A leading "v" is the one liberty allowed. Three numeric parts are required, leading zeros
    // and empty identifiers are refused, and a number too large for 64 bits is rejected instead of
    // wrapping round.
    for (const Case& c : {
             Case{"3.5.3", true},
             Case{"v3.6.0", true},
             Case{"3.6.0-beta.2", true},
             Case{"3.6.0-rc.1+build.7", true},
             Case{"10.0.0", true},
             Case{"3.5", false},
             Case{"3.5.3.1", false},
             Case{"03.5.3", false},
             Case{"3.5.3-01", false},  // numeric pre-release parts carry no leading zero
             Case{"3.5.3-", false},
             Case{"3.5.3-beta..1", false},
             Case{"3.5.x", false},
             Case{"", false},
             Case{"99999999999999999999.0.0", false},
         }) {
        EXPECT_EQ(SemVer::parse(c.text).has_value(), c.valid) << c.text;
    }
    // The "v" is dropped on output, but the build metadata is kept.
    EXPECT_EQ(SemVer::parse("v3.6.0-rc.1+build.7")->to_string(), "3.6.0-rc.1+build.7");
}

TEST(SemVerTest, OrdersByPrecedence) {
    // Each is lower than the next.
    const char* ascending[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                               "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                               "1.0.1",        "1.2.0",         "1.10.0",           "3.5.3",
                               "3.5.10",       "10.0.0"};
    // Compares neighbours only. Numeric parts go by value, so beta.2 is below beta.11 and 3.5.3
    // below 3.5.10, where text order would say the opposite.
    for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto lo = SemVer::parse(ascending[i]), hi = SemVer::parse(ascending[i + 1]);
        ASSERT_TRUE(lo && hi) << ascending[i];
        EXPECT_TRUE(*lo < *hi) << ascending[i] << " < " << ascending[i + 1];
        // The reverse is checked as well, so a comparison that answers true both ways cannot pass.
        EXPECT_FALSE(*hi < *lo) << ascending[i + 1] << " < " << ascending[i];
    }
    // Build metadata never makes a release newer.
    EXPECT_EQ(compare(*SemVer::parse("3.5.3+nightly"), *SemVer::parse("3.5.3")),
              std::strong_ordering::equal);
}

}  // namespace
}  // namespace quorvel
