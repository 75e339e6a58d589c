// A page call's waits for the fax service and the core share one deadline inside the core's own
// time-out for the method, so the sidecar never works on after the page was told it timed out.
#include "fax_service/call_budget.h"

#include <gtest/gtest.h>

#include "commands/sidecar_commands.h"
#include "support/fake_clock.h"

namespace quorvel::fax_sidecar {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// The waits of one fax-service GET that meets a 401: token, transfer, refresh, token, transfer,
// each with its own limit. Every wait here lasts as long as it is allowed to; returns how long
// they took together.
milliseconds worst_case_get(const CallBudget& budget, testing::FakeClock& clock) {
    milliseconds spent{0};
    for (milliseconds limit : {10s, 60s, 30s, 10s, 60s}) {
        auto wait = budget.next(limit);
        if (!wait) break;
        clock.advance(*wait);
        spent += *wait;
    }
    return spent;
}

TEST(CallBudget, EveryPageCallEndsItsWaitsInsideTheCoresTimeOut) {
    for (const char* method : {"download_fax", "print_file", "open_file", "get_fax_pages"}) {
        SCOPED_TRACE(method);
        testing::FakeClock clock;
        const milliseconds core_timeout = rpc_timeout_for(method);
        CallBudget budget(clock, page_call_timeout(method) - kAnswerReserve);
        EXPECT_EQ(page_call_timeout(method), core_timeout);
        EXPECT_EQ(worst_case_get(budget, clock), core_timeout - kAnswerReserve);
        EXPECT_FALSE(budget.next(1s)) << "nothing starts once the budget is spent";
    }
}

TEST(CallBudget, EachWaitKeepsItsOwnLimitWhileTimeIsLeft) {
    testing::FakeClock clock;
    CallBudget budget(clock, 80s);
    EXPECT_EQ(budget.next(10s), milliseconds(10s));
    clock.advance(75s);
    EXPECT_EQ(budget.next(60s), milliseconds(5s));
    clock.advance(4999ms);
    EXPECT_EQ(budget.next(60s), milliseconds(1));

    // Background work, with nobody waiting for an answer, keeps every limit.
    EXPECT_EQ(CallBudget().next(300s), milliseconds(300s));
}

}  // namespace
}  // namespace quorvel::fax_sidecar
