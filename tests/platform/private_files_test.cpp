#include "platform/private_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/sandbox.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(PrivateFiles, FoldersAndFilesOfOursAreOwnerOnly) {
    testing::TempDir dir;
    const fs::path home = dir.path() / "home";
    fs::create_directories(home);
    ::chmod(home.c_str(), 0755);

    // New: every folder made on the way is closed; the one above that existed is not ours.
    EXPECT_FALSE(make_private_folder(home / "app" / "sidecar"));
    EXPECT_EQ(mode_of(home / "app"), 0700u);
    EXPECT_EQ(mode_of(home / "app" / "sidecar"), 0700u);
    EXPECT_EQ(mode_of(home), 0755u);

    // Left by an earlier version with the umask.
    const fs::path old = home / "old";
    fs::create_directories(old);
    ::chmod(old.c_str(), 0755);
    std::ofstream(old / "outbox.sqlite3") << "x";
    ::chmod((old / "outbox.sqlite3").c_str(), 0644);
    EXPECT_FALSE(make_private_folder(old));
    make_private_file(old / "outbox.sqlite3");
    make_private_file(old / "missing");
    EXPECT_EQ(mode_of(old), 0700u);
    EXPECT_EQ(mode_of(old / "outbox.sqlite3"), 0600u);

    std::ofstream(home / "file") << "x";
    EXPECT_TRUE(make_private_folder(home / "file")) << "a file is no folder";
}

}  // namespace
}  // namespace quorvel
