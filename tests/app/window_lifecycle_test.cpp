#include "app/window_lifecycle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace quorvel {
namespace {

class FakeWindow final : public WindowControl {
  public:
    bool show() override { return log("show"); }
    bool hide() override { return log("hide"); }
    bool minimize() override { return log("minimize"); }
    bool unminimize() override { return log("unminimize"); }
    bool set_focus() override { return log("set_focus"); }
    std::vector<std::string> calls;
    bool fail = false;

  private:
    bool log(const char* c) {
        calls.emplace_back(c);
        return !fail;
    }
};

// The order counts: the window is shown and unminimized before it is given the focus.
const std::vector<std::string> kRestore{"show", "unminimize", "set_focus"};

// Collects exit codes instead of ending the process. The function from fn() keeps a pointer to
// this object, so the object must outlive it.
struct Exits {
    std::vector<int> codes;
    ExitRequest fn() {
        return [this](int c) { codes.push_back(c); };
    }
};

TEST(CloseRequest, FlagAndPageDecideBetweenHideHoldAndExit) {
    struct Case {
        bool close_to_tray, page_decides, tray_host;
        CloseOutcome outcome;
        std::vector<std::string> window_calls;
        bool exited, page_told;
    } cases[] = {
        {true, false, true, CloseOutcome::Hidden, {"hide"}, false, false},
        {true, true, true, CloseOutcome::Hidden, {"hide"}, false, true},
        // No tray host: a hidden window could not be brought back.
        {true, false, false, CloseOutcome::Hidden, {"minimize"}, false, false},
        {true, true, false, CloseOutcome::Hidden, {"minimize"}, false, true},
        {false, false, false, CloseOutcome::Exiting, {}, true, false},
        {false, false, true, CloseOutcome::Exiting, {}, true, false},
        {false, true, true, CloseOutcome::HeldForPage, {}, false, true},
    };
    for (const auto& c : cases) {
        FakeWindow w;
        Exits exits;
        int told = 0;
        auto outcome = on_close_requested({c.close_to_tray, c.page_decides, c.tray_host}, w,
                                          exits.fn(), [&] { ++told; });
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(w.calls, c.window_calls);
        EXPECT_EQ(exits.codes == std::vector<int>{0}, c.exited);
        EXPECT_EQ(told == 1, c.page_told);
    }
}

// The close hold on fake time: timers are kept until the test fires them.
class CloseHoldTest : public ::testing::Test {
  protected:
    struct Timer {
        std::chrono::milliseconds delay;
        std::function<void()> fn;
    };

    CloseOutcome close(bool close_to_tray = false) {
        return hold.on_close_request(close_to_tray, true, window, exits.fn(), [this] { ++told; });
    }
    void fire_timers() {
        auto due = std::move(timers);
        timers.clear();
        for (auto& t : due) t.fn();
    }

    std::vector<Timer> timers;
    bool listening = true;
    // The hold gets its timer and its view of the page through these two callbacks. Both read
    // fixture members through this, so changing listening in a test takes effect at the next
    // close.
    CloseHold hold{[this](std::chrono::milliseconds d, std::function<void()> fn) {
                       timers.push_back({d, std::move(fn)});
                   },
                   [this] { return listening; }};
    FakeWindow window;
    Exits exits;
    int told = 0;
};

TEST_F(CloseHoldTest, AHeldCloseThatThePageDoesNotAnswerExitsAtTheTimeLimit) {
    // take() is what gives the page a say. Without it a close exits at once, as the case after
    // reset() shows.
    hold.take();
    EXPECT_EQ(close(), CloseOutcome::HeldForPage);
    EXPECT_EQ(told, 1);
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers[0].delay, CloseHold::kAnswerLimit);
    // A second close while the first waits keeps the first deadline.
    EXPECT_EQ(close(), CloseOutcome::HeldForPage);
    EXPECT_EQ(timers.size(), 1u);
    EXPECT_TRUE(exits.codes.empty());
    fire_timers();
    EXPECT_EQ(exits.codes, std::vector<int>{0});
}

TEST_F(CloseHoldTest, AnAnsweredCloseStaysOpenAndTheNextCloseIsHeldAgain) {
    hold.take();
    close();
    hold.answered();  // the page asks the user
    // The timer from the first close is not withdrawn by the answer. It still fires here, but must
    // find its close settled and do nothing.
    fire_timers();
    EXPECT_TRUE(exits.codes.empty());
    EXPECT_EQ(close(), CloseOutcome::HeldForPage);
    // Firing emptied the list, so this one timer belongs to the second close. The answer to the
    // first close does not carry over to it.
    EXPECT_EQ(timers.size(), 1u);
    fire_timers();
    EXPECT_EQ(exits.codes, std::vector<int>{0});
}

TEST_F(CloseHoldTest, APageThatStoppedListeningOrReloadedHasNoSay) {
    hold.take();
    listening = false;  // e.g. the page stopped being ready and removed its listener
    // Having taken the hold is not enough: the page must also be listening when the close arrives.
    // Otherwise it is not told and no timer starts.
    EXPECT_EQ(close(), CloseOutcome::Exiting);
    EXPECT_EQ(told, 0);
    listening = true;
    hold.reset();  // a new page that has not asked
    EXPECT_EQ(close(), CloseOutcome::Exiting);
    EXPECT_EQ(exits.codes, (std::vector<int>{0, 0}));
    EXPECT_TRUE(timers.empty());
}

TEST_F(CloseHoldTest, CloseToTrayHidesWithoutAHold) {
    hold.take();
    EXPECT_EQ(close(true), CloseOutcome::Hidden);
    EXPECT_EQ(window.calls, std::vector<std::string>{"hide"});
    EXPECT_TRUE(timers.empty());
}

TEST_F(CloseHoldTest, ACloseTheOldPageWasAskedEndsAtTheLimitAfterAReload) {
    hold.take();
    close();
    // reset() takes away the page's say in later closes but leaves the pending deadline running.
    // Without that, a close asked of a page that has gone would stay unanswered for good.
    hold.reset();
    fire_timers();
    EXPECT_EQ(exits.codes, std::vector<int>{0});
}

TEST(RestoreSequence, TriesEveryStepEvenWhenOneFails) {
    FakeWindow w;
    // Every window call now returns false, yet the whole sequence must run, because a failed show
    // should not keep the window minimized.
    w.fail = true;
    restore_sequence(&w);
    EXPECT_EQ(w.calls, kRestore);
    restore_sequence(nullptr);  // no window: nothing happens
}

TEST(TrayMenu, ShowRestoresQuitExitsWhateverTheFlag) {
    FakeWindow w;
    Exits exits;
    on_tray_menu_event("show", &w, exits.fn());
    EXPECT_EQ(w.calls, kRestore);
    on_tray_menu_event("quit", &w, exits.fn());
    // An unknown menu id neither exits nor touches the window, so the lists below hold just the
    // effects of "show" and "quit".
    on_tray_menu_event("other", &w, exits.fn());
    EXPECT_EQ(exits.codes, std::vector<int>{0});
    EXPECT_EQ(w.calls, kRestore);
}

TEST(TrayIcon, OnlyReleasedLeftClickRestores) {
    using K = TrayIconEvent::Kind;
    // Kind, button and state must all fit. The press half of a click does not count, and the
    // double click row shows that Left and Up alone are not enough.
    struct Case {
        TrayIconEvent event;
        bool restores;
    } cases[] = {
        {{K::Click, MouseButton::Left, ButtonState::Up}, true},
        {{K::Click, MouseButton::Left, ButtonState::Down}, false},
        {{K::Click, MouseButton::Right, ButtonState::Up}, false},
        {{K::Click, MouseButton::Middle, ButtonState::Up}, false},
        {{K::DoubleClick, MouseButton::Left, ButtonState::Up}, false},
        {{K::Enter, MouseButton::Left, ButtonState::Up}, false},
        {{K::Move, MouseButton::Left, ButtonState::Up}, false},
        {{K::Leave, MouseButton::Left, ButtonState::Up}, false},
    };
    for (const auto& c : cases) {
        FakeWindow w;
        on_tray_icon_event(c.event, &w);
        EXPECT_EQ(!w.calls.empty(), c.restores);
    }
}

TEST(SecondInstance, RestoresTheWindow) {
    FakeWindow w;
    on_second_instance(&w);
    EXPECT_EQ(w.calls, kRestore);
}

}  // namespace
}  // namespace quorvel
