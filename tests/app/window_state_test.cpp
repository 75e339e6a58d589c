#include "app/window_state.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "support/sandbox.h"

namespace quorvel {
namespace {

// An area is given as x, y, width, height. In the second list the right monitor covers x from 1920
// up to 3200.
const std::vector<ScreenArea> kOneMonitor{{0, 0, 1920, 1080}};
const std::vector<ScreenArea> kTwoMonitors{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};

TEST(WindowStateClamp, SizeNeverBelowMinimum) {
    SavedWindowState s;
    // The two sides are treated apart: 300 is raised to 800, while 900 is already above 600 and
    // stays.
    s.width = 300;
    s.height = 900;
    auto c = clamp_window_state(s, kOneMonitor, 800, 600);
    EXPECT_EQ(c.width, 800);
    EXPECT_EQ(c.height, 900);
}

TEST(WindowStateClamp, PositionKeptOnlyOnAMonitor) {
    // The window is 1100 by 750. At x 2000 its centre is at 2550, past the single monitor's 1920
    // but within the second one. At x -500 the centre is at 50, still on the screen. An empty
    // monitor list drops the position.
    struct Case {
        int x, y;
        const std::vector<ScreenArea>* monitors;
        bool kept;
    } cases[] = {
        {100, 100, &kOneMonitor, true},
        {2000, 100, &kOneMonitor, false},  // the second monitor was unplugged
        {2000, 100, &kTwoMonitors, true},
        {-500, 100, &kOneMonitor, true},  // centre still on the screen
        {-1200, -900, &kOneMonitor, false},
        {100, 100, nullptr, false},
    };
    const std::vector<ScreenArea> none;
    for (const auto& c : cases) {
        SavedWindowState s;
        s.width = 1100;
        s.height = 750;
        s.x = c.x;
        s.y = c.y;
        auto r = clamp_window_state(s, c.monitors ? *c.monitors : none, 800, 600);
        EXPECT_EQ(r.x.has_value(), c.kept) << c.x << "," << c.y;
        if (c.kept) {
            EXPECT_EQ(*r.x, c.x);
        }
    }
}

TEST(WindowStateClamp, NeverStartsHidden) {
    SavedWindowState s;
    // A state saved while the window sat hidden in the tray would otherwise start the program with
    // no window to see.
    s.visible = false;
    s.maximized = true;
    auto c = clamp_window_state(s, kOneMonitor, 800, 600);
    EXPECT_TRUE(c.visible);
    EXPECT_TRUE(c.maximized);
}

TEST(WindowStateFile, RoundTripsAllSixFlagsAndSkipsJunk) {
    testing::TempDir dir;
    const auto file = window_state_file(dir.path() / "com.brightwell.quorvel");
    EXPECT_EQ(file.filename(), ".window-state.json");
    EXPECT_TRUE(read_window_states(file).empty());

    // The values are width, height, x, y, maximized, visible, decorated, fullscreen. The hidden
    // state is stored as it is, since clamping is what makes it visible.
    SavedWindowState s{1200, 800, 40, 60, true, false, false, true};
    ASSERT_TRUE(write_window_states(file, {{"main", s}}));
    auto back = read_window_states(file);
    ASSERT_EQ(back.count("main"), 1u);
    const auto& m = back["main"];
    EXPECT_EQ(m.width, 1200);
    EXPECT_EQ(m.height, 800);
    EXPECT_EQ(m.x, 40);
    EXPECT_EQ(m.y, 60);
    EXPECT_TRUE(m.maximized);
    EXPECT_FALSE(m.visible);
    EXPECT_FALSE(m.decorated);
    EXPECT_TRUE(m.fullscreen);

    // The temporary stream closes at the end of this statement, so the text is in the file before
    // it is read. The entry "main" survives its bad width, but "other" is not an object and is
    // dropped.
    std::ofstream(file) << R"({"main": {"width": "wide", "x": 5}, "other": 3})";
    auto junk = read_window_states(file);
    ASSERT_EQ(junk.count("main"), 1u);
    EXPECT_EQ(junk["main"].width, 0);  // clamped up to the minimum when applied
    EXPECT_FALSE(junk["main"].y.has_value());
    EXPECT_EQ(junk.count("other"), 0u);
    std::ofstream(file) << "not json";
    EXPECT_TRUE(read_window_states(file).empty());
}

// Window sizes are nobody else's business, and a save cut short leaves nothing past the next start.
TEST(WindowStateFile, OwnerOnlyAndNoLeftoversAfterTheNextStart) {
    testing::TempDir dir;
    const auto folder = dir.path() / "com.brightwell.quorvel";
    const auto file = window_state_file(folder);
    ASSERT_TRUE(write_window_states(file, {{"main", SavedWindowState{900, 700}}}));
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    for (const char* name : {".window-state.json.tmp", ".window-state.json.tmp-x1Y2z3"}) {
        std::ofstream(folder / name) << "{\"main\": {\"wid";
    }
    EXPECT_EQ(read_window_states(file).at("main").width, 900);
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        EXPECT_FALSE(e.path().filename().string().starts_with(".window-state.json.tmp"))
            << e.path();
    }
}

}  // namespace
}  // namespace quorvel
