/*
 * Builds directory trees in a temporary folder and checks that installed_command returns the
 * prefix's bin/quorvel when that entry links to the program in the given folder, and nullopt in
 * the other layouts tried.
 */
#include "platform/install_layout.h"

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

TEST(InstallLayoutTest, OnlyAPackagesPrivateFolderHasAnInstalledCommand) {
    TempDir dir;
    const fs::path prefix = dir.path() / "usr";
    write_file(prefix / "lib" / "quorvel" / "quorvel", "program");
    fs::create_directories(prefix / "bin");
    // The target is relative, so it resolves from the folder holding the link:
    // usr/bin/../lib/quorvel/quorvel is usr/lib/quorvel/quorvel.
    fs::create_symlink("../lib/quorvel/quorvel", prefix / "bin" / "quorvel");
    EXPECT_EQ(installed_command(prefix / "lib" / "quorvel"), prefix / "bin" / "quorvel");

    // A build tree, a command leading to another program, no command at all.
    write_file(dir.path() / "build" / "bin" / "quorvel", "program");
    EXPECT_EQ(installed_command(dir.path() / "build" / "bin"), std::nullopt);
    const fs::path other = dir.path() / "opt";
    write_file(other / "lib" / "quorvel" / "quorvel", "program");
    // Same layout as the packaged one, but this is a separate regular file, so a matching name is
    // not enough.
    write_file(other / "bin" / "quorvel", "another program");
    EXPECT_EQ(installed_command(other / "lib" / "quorvel"), std::nullopt);
    write_file(dir.path() / "bare" / "lib" / "quorvel" / "quorvel", "program");
    EXPECT_EQ(installed_command(dir.path() / "bare" / "lib" / "quorvel"), std::nullopt);
}

}  // namespace
}  // namespace quorvel
