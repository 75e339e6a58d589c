// What the outbox makes of a sent fax's status in the service's outbound list.
#include <gtest/gtest.h>

#include "send/sent_fax_follow.h"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;
using fax_sidecar::FollowVerdict;
using fax_sidecar::judge_sent_fax;

// Each row pairs a status and the time since sending with the exact verdict and error text, so a
// changed message breaks this as surely as a changed verdict.
TEST(SentFaxFollow, StatusesAndTheWaitingLimitDecideTheOutcome) {
    struct Case {
        // An absent status and an empty one are separate inputs that must get the same verdict,
        // Waiting here after 5 minutes.
        std::optional<std::string> status;
        std::chrono::system_clock::duration since;
        FollowVerdict verdict;
        std::string error;
    };
    // Letter case is ignored, and the waiting limit is inclusive: a fax still sending is Waiting
    // at 23h but Unknown at 24h. A failure is worded from the status itself, so partially_sent
    // reads as Partially Sent.
    const Case cases[] = {
        {"delivered", 1min, FollowVerdict::Delivered, ""},
        {"DELIVERED", 1min, FollowVerdict::Delivered, ""},
        {"sent", 1min, FollowVerdict::Delivered, ""},
        {"queued", 1min, FollowVerdict::Waiting, ""},
        {"Sending", 23h, FollowVerdict::Waiting, ""},
        {std::nullopt, 5min, FollowVerdict::Waiting, ""},  // not listed yet
        {"", 5min, FollowVerdict::Waiting, ""},
        {"failed", 1min, FollowVerdict::Failed, "The fax service reports this fax as Failed"},
        {"partially_sent", 1min, FollowVerdict::Failed,
         "The fax service reports this fax as Partially Sent"},
        {"no_answer", 25h, FollowVerdict::Failed, "The fax service reports this fax as No Answer"},
        // An outcome, even a late one, wins over giving up.
        {"delivered", 30h, FollowVerdict::Delivered, ""},
        {"sending", 24h, FollowVerdict::Unknown,
         "The fax service has not said whether this fax got through"},
        {std::nullopt, 48h, FollowVerdict::Unknown,
         "The fax service has not said whether this fax got through"},
    };
    for (const auto& c : cases) {
        auto outcome = judge_sent_fax(c.status, c.since);
        // The status labels the failing row, with (absent) telling nullopt apart from an empty
        // string.
        EXPECT_EQ(outcome.verdict, c.verdict) << c.status.value_or("(absent)");
        EXPECT_EQ(outcome.error, c.error) << c.status.value_or("(absent)");
    }
}

}  // namespace
}  // namespace quorvel::testing
