#include "webview/renderer_recovery.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Step = RendererRecovery::Step;

TEST(RendererRecoveryTest, ReloadsAFewTimesInAMinuteThenShowsTheErrorPage) {
    auto clock = std::make_shared<testing::FakeClock>();
    RendererRecovery recovery(clock);
    // Seconds between deaths, and what each one gets.
    const struct {
        std::chrono::seconds after;
        Step step;
    } deaths[] = {
        {0s, Step::Reload},
        {1s, Step::Reload},
        {1s, Step::Reload},
        {1s, Step::ShowError},  // the fourth within the minute
        {1s, Step::Reload},     // from the error page the user reloads: a fresh count
        {1s, Step::Reload},
        {1s, Step::Reload},
        {1s, Step::ShowError},
        // Deaths far apart never add up to the limit.
        {61s, Step::Reload},
        {61s, Step::Reload},
        {61s, Step::Reload},
        {61s, Step::Reload},
        {61s, Step::Reload},
    };
    int n = 0;
    for (const auto& d : deaths) {
        clock->advance(d.after);
        EXPECT_EQ(recovery.on_terminated(), d.step) << "death " << ++n;
    }
}

TEST(RendererRecoveryTest, TheErrorPageOffersTheWayOutWithoutThePage) {
    const std::string page = renderer_error_page();
    for (const char* text : {"stopped working", "Quit Quorvel and start it again",
                             ">Quit Quorvel</button>", ">Reload</button>"}) {
        EXPECT_NE(page.find(text), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace quorvel
