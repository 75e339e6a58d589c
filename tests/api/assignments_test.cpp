/*
 * Checks how assignment replies are read: the version number and the keys with a given status.
 * Malformed input gives 0 or is skipped, not reported as an error.
 */
#include "api/qvapi/assignments.h"

#include <gtest/gtest.h>

namespace quorvel::qvapi {
namespace {

// The largest signed 64-bit value is kept, while one more gives 0, the same result as a missing
// key, a fraction, a string or a reply that is no object.
TEST(AssignmentsVersion, KeepsSigned64BitIntegersOnly) {
    const struct {
        const char* reply;
        std::int64_t version;
    } cases[] = {
        {R"({"version":7})", 7},
        {R"({"version":-2})", -2},
        {R"({"version":1.5})", 0},
        {R"({"version":"7"})", 0},
        {R"({"version":9223372036854775807})", 9223372036854775807},
        {R"({"version":9223372036854775808})", 0},
        {R"({})", 0},
        {R"([7])", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(assignments_version(Json::parse(c.reply)), c.version) << c.reply;
    }
}

TEST(KeepAssignmentsWithStatus, WalksKeysInOrderAndSkipsOtherShapes) {
    const Json results = Json::parse(R"({
        "5555550103": {"status": "allowed"},
        "5555550101": {"status": "allowed", "owner": "WS"},
        "5555550102": {"status": "denied"},
        "5555550104": "allowed",
        "5555550105": {"status": ["allowed"]},
        "5555550100": {"owner": null}
    })");
    // The result follows key order, not the order in the text above: 0101 comes before 0103.
    EXPECT_EQ(keep_assignments_with_status(results, "allowed"),
              (std::vector<std::string>{"5555550101", "5555550103"}));
    EXPECT_TRUE(keep_assignments_with_status(Json::array({results}), "allowed").empty());
}

}  // namespace
}  // namespace quorvel::qvapi
