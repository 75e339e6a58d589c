// The close-to-tray flag as the page sets it through its commands, read by the close handler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/window_lifecycle.h"
#include "commands/dispatcher.h"
#include "commands/window_commands.h"
#include "support/command_answer.h"

namespace quorvel {
namespace {

class RecordingWindow final : public WindowControl {
  public:
    bool show() override { return note("show"); }
    bool hide() override { return note("hide"); }
    bool minimize() override { return note("minimize"); }
    bool unminimize() override { return note("unminimize"); }
    bool set_focus() override { return note("set_focus"); }
    std::vector<std::string> calls;

  private:
    bool note(const char* c) {
        calls.emplace_back(c);
        return true;
    }
};

// Runs commands through a real dispatcher and then closes a recording window, so the flag travels
// the same way from the page's command to the close handler.
class CloseToTrayFlow : public ::testing::Test {
  protected:
    // The flag lives outside the fixture and outlasts it. Without this reset, a test that turned
    // it on would change the start value that OffAtStartSoCloseExits expects.
    void TearDown() override { set_close_to_tray_flag(false); }

    CommandResult call(const std::string& name, Json args = Json::object()) {
        // Starts as an error, so a command that has not answered by the time dispatch returns
        // shows up as "not answered". The callback writes to this local by reference, so the
        // answer must come before the return.
        CommandResult out = tl::unexpected(std::string("not answered"));
        EXPECT_TRUE(dispatcher_.dispatch(name, std::move(args),
                                         [&](CommandAnswer r) { out = testing::parse_answer(r); }));
        return out;
    }

    CloseOutcome close(RecordingWindow& w, std::vector<int>& exits) {
        // The flag is read anew at each close. The false means the page has no say in it, so the
        // last callback has nothing to do.
        return on_close_requested(
            {close_to_tray(), false}, w, [&](int code) { exits.push_back(code); }, [] {});
    }

    CommandDispatcher dispatcher_{CommandContext{}, std::make_shared<asio::thread_pool>(1)};
};

TEST_F(CloseToTrayFlow, OffAtStartSoCloseExits) {
    EXPECT_EQ(call("get_close_to_tray").value(), false);
    RecordingWindow w;
    std::vector<int> exits;
    EXPECT_EQ(close(w, exits), CloseOutcome::Exiting);
    EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(CloseToTrayFlow, SetByThePageThenCloseHidesAndTrayRestores) {
    // A successful set answers with JSON null, which compares equal to nullptr.
    ASSERT_EQ(call("set_close_to_tray", {{"enabled", true}}).value(), nullptr);
    EXPECT_EQ(call("get_close_to_tray").value(), true);
    RecordingWindow w;
    std::vector<int> exits;
    EXPECT_EQ(close(w, exits), CloseOutcome::Hidden);
    EXPECT_TRUE(exits.empty());
    on_tray_menu_event("show", &w, [&](int code) { exits.push_back(code); });
    // One list holds the hide from the close and the three restore steps from the tray, which
    // proves their order.
    EXPECT_EQ(w.calls, (std::vector<std::string>{"hide", "show", "unminimize", "set_focus"}));
    // "Exit Quorvel" ends the program even with the flag on.
    on_tray_menu_event("quit", &w, [&](int code) { exits.push_back(code); });
    EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(CloseToTrayFlow, ClearedAgainCloseExits) {
    call("set_close_to_tray", {{"enabled", true}});
    call("set_close_to_tray", {{"enabled", false}});
    RecordingWindow w;
    std::vector<int> exits;
    EXPECT_EQ(close(w, exits), CloseOutcome::Exiting);
}

}  // namespace
}  // namespace quorvel
