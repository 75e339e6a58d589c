/*
 * Checks how the sidecar binary is searched for and how failures are worded. The search runs in
 * two steps: one call lists the candidate paths in order of preference, another picks the first
 * that is a regular file. The fixture builds a throwaway folder tree and fills in the search
 * inputs, so results do not depend on the machine's installation. The remaining tests compare
 * error and duration texts literally.
 */
#include "sidecar/sidecar_locate.h"

#include <gtest/gtest.h>

#include <fstream>

#include "sidecar/sidecar_channel.h"
#include "sidecar/sidecar_client.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

class SidecarLocate : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("quorvel-locate-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an aborted run with the same process id and test name may have left, since a
        // stray file would change which candidate wins.
        fs::remove_all(root_);
        fs::create_directories(root_ / "app" / "binaries");
        // The program itself is not created: the candidates are derived from its path alone.
        search_.executable = root_ / "app" / "quorvel";
        // Not created either, so the development path stays off the list until a test makes it.
        search_.dev_root = root_ / "cwd";
    }
    void TearDown() override { fs::remove_all(root_); }

    void touch(const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    }

    fs::path root_;
    SidecarSearch search_;
};

TEST_F(SidecarLocate, CandidateOrderAndFirstRegularFileWins) {
    const fs::path app = root_ / "app";
    search_.env_path = (root_ / "missing").string();
    auto list = sidecar_candidates(search_);
    EXPECT_EQ(list, (std::vector<fs::path>{root_ / "missing", app / "fax-sidecar",
                                           app / "binaries" / "fax-sidecar",
                                           app / "fax-sidecar-x86_64-unknown-linux-gnu"}));
    // Being listed does not require existing; choosing does.
    EXPECT_EQ(choose_sidecar(list), std::nullopt);

    touch(app / "binaries" / "fax-sidecar");
    EXPECT_EQ(choose_sidecar(list), app / "binaries" / "fax-sidecar");
    // Both files now exist, and the one earlier in the list wins.
    touch(app / "fax-sidecar");
    EXPECT_EQ(choose_sidecar(list), app / "fax-sidecar");

    // FAX_SIDECAR_PATH naming a folder, or empty, is listed first and skipped.
    for (const std::string& env : {root_.string(), std::string()}) {
        search_.env_path = env;
        list = sidecar_candidates(search_);
        EXPECT_EQ(list.front(), fs::path(env));
        EXPECT_EQ(choose_sidecar(list), app / "fax-sidecar");
    }
}

TEST_F(SidecarLocate, DevelopmentPathListedOnlyWhenSomethingIsThere) {
    // With neither a program path, an override nor a development path, there is nothing to list.
    search_.executable.reset();
    EXPECT_TRUE(sidecar_candidates(search_).empty());

    const fs::path dev = search_.dev_root / kSidecarDevPath;
    fs::create_directories(dev);  // a folder: listed, never chosen
    auto list = sidecar_candidates(search_);
    EXPECT_EQ(list, std::vector<fs::path>{dev});
    EXPECT_EQ(choose_sidecar(list), std::nullopt);
}

TEST_F(SidecarLocate, NotFoundTextListsEveryCandidateInDebugForm) {
    search_.executable = fs::path("/opt/q/quorvel");
    // Holds C:\x\"q".exe, so the expected text shows backslashes and quotes escaped within the
    // quoted entry.
    search_.env_path = "C:\\x\\\"q\".exe";
    SidecarError e{SidecarError::Kind::NotFound, candidate_list_debug(sidecar_candidates(search_))};
    EXPECT_EQ(sidecar_error_message(e),
              "sidecar binary not found (looked at [\"C:\\\\x\\\\\\\"q\\\".exe\", "
              "\"/opt/q/fax-sidecar\", \"/opt/q/binaries/fax-sidecar\", "
              "\"/opt/q/fax-sidecar-x86_64-unknown-linux-gnu\"])");
    EXPECT_EQ(candidate_list_debug({}), "[]");
}

TEST(SidecarErrorText, EveryVariantHasItsText) {
    using K = SidecarError::Kind;
    // The detail is inserted into the text of its kind; ChannelClosed has a fixed text.
    const std::pair<SidecarError, const char*> cases[] = {
        {{K::Spawn, "Permission denied (os error 13)"},
         "spawn failed: Permission denied (os error 13)"},
        {{K::Exited, "stdout EOF"}, "sidecar process has exited (stdout EOF)"},
        {{K::StdinWrite, "Broken pipe (os error 32)"},
         "stdin write failed: Broken pipe (os error 32)"},
        {{K::Timeout, "scan (90s)"}, "RPC timeout after scan (90s)"},
        {{K::ChannelClosed, ""}, "RPC response channel closed"},
        {{K::Remote, "e"}, "sidecar returned error: e"},
        {{K::JsonEncode, "bad"}, "JSON encode: bad"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(sidecar_error_message(error), text);
}

TEST(SidecarErrorText, DurationsAsTheTimeOutTextWritesThem) {
    using namespace std::chrono_literals;
    // The largest unit that gives at least 1 is used, with a fraction where needed: 1500ms is
    // 1.5s, but 250ms is not 0.25s. Zero falls through to the smallest unit.
    EXPECT_EQ(duration_text(90s), "90s");
    EXPECT_EQ(duration_text(1500ms), "1.5s");
    EXPECT_EQ(duration_text(250ms), "250ms");
    EXPECT_EQ(duration_text(1250us), "1.25ms");
    EXPECT_EQ(duration_text(0ms), "0ns");
}

}  // namespace
}  // namespace quorvel
