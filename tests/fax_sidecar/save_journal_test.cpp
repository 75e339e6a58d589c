// Saves into a folder the user picked: a save cut short leaves no hidden file there past the next
// start, and a finished one leaves nothing but the file itself.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "sidecar_process.h"
#include "support/sandbox.h"
#include "util/safe_save.h"
#include "util/save_journal.h"

namespace quorvel::fax_sidecar {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(SaveJournal, ASaveCutShortLeavesNothingPastTheNextStart) {
    testing::TempDir dir;
    const fs::path chosen = dir.path() / "Faxes";
    const fs::path journal = dir.path() / "unfinished-saves";
    fs::create_directories(chosen);
    std::ofstream(chosen / "letter.pdf") << "the user's own";
    std::ofstream(chosen / ".incoming-Zz9Yy8") << "not recorded: not ours to judge";

    // A run killed after writing the fax's bytes, before it gave them their name.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const fs::path tmp = chosen / ".incoming-Ab1Cd2";
        auto record = PendingFileRecord::create(journal, tmp);
        if (!record || !write_new_file(tmp, "%PDF-1.4 fax content")) _exit(1);
        _exit(0);  // no destructors: the record stays, as after a kill
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(fs::exists(chosen / ".incoming-Ab1Cd2"));
    // A damaged record naming a file of the user's must not reach it (the child's pid: gone).
    std::ofstream(journal / (std::to_string(child) + "-00.pending"))
        << R"({"temp": ")" << (chosen / "letter.pdf").string() << R"("})";

    EXPECT_EQ(remove_recorded_leftovers(journal), 1);
    EXPECT_EQ(names_in(chosen), (std::vector<std::string>{".incoming-Zz9Yy8", "letter.pdf"}));
    EXPECT_TRUE(names_in(journal).empty());
}

TEST(SaveJournal, AFinishedSaveLeavesOnlyItsFile) {
    testing::TempDir dir;
    const fs::path chosen = dir.path() / "Faxes";
    const fs::path journal = dir.path() / "unfinished-saves";
    auto saved = save_new_file(chosen, "fax_1", ".pdf", "%PDF-1.4", journal);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(names_in(chosen), std::vector<std::string>{"fax_1.pdf"});
    EXPECT_TRUE(names_in(journal).empty());
}

// The sidecar clears what a download cut short left in the user's folder when it starts.
TEST(SaveJournal, TheSidecarClearsLeftoversAtStart) {
    testing::TempDir dir;
    const testing::SidecarSandbox sandbox{dir.path()};
    const fs::path chosen = dir.path() / "Faxes";
    const fs::path journal = sandbox.app_dir() / "sidecar" / "unfinished-saves";
    fs::create_directories(chosen);
    const pid_t gone = ::fork();
    if (gone == 0) _exit(0);
    ::waitpid(gone, nullptr, 0);
    fs::create_directories(journal);
    std::ofstream(chosen / ".incoming-Ab1Cd2") << "%PDF-1.4";
    std::ofstream(journal / (std::to_string(gone) + "-0123456789abcdef.pending"))
        << R"({"temp": ")" << (chosen / ".incoming-Ab1Cd2").string() << R"("})";
    testing::SidecarProcess sc(sandbox);
    sc.call("get_version");
    EXPECT_TRUE(names_in(chosen).empty());
    EXPECT_TRUE(names_in(journal).empty());
}

}  // namespace
}  // namespace quorvel::fax_sidecar
