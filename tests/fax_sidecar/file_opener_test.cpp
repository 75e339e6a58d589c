// What the user reads when the desktop has no program for a folder or a file: plain words, not
// GIO's talk of registration.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "system/file_opener.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

TEST(FileOpener, SaysInPlainWordsThatNoApplicationCanOpenIt) {
    char pattern[] = "/tmp/quorvel-opener-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    // A desktop with no applications at all: GIO reads these folders on its first look-up.
    for (const char* var :
         {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) {
        ::setenv(var, (root / "empty").c_str(), 1);
    }
    fs::create_directories(root / "folder");
    std::ofstream(root / "folder" / "refill_request.pdf") << "%PDF-1.4";

    GAppInfo* handler = g_app_info_get_default_for_type("inode/directory", FALSE);
    if (handler != nullptr) {
        // GIO had read the real desktop before this test: it would start a real program.
        g_object_unref(handler);
        fs::remove_all(root);
        GTEST_SKIP() << "the desktop's applications were already loaded in this process";
    }

    auto opener = fax_sidecar::FileOpener::create(false);
    auto folder = opener->open_folder(root / "folder");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "No application on this computer can open folders.");
    auto file = opener->open_path(root / "folder" / "refill_request.pdf");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), "No application on this computer can open this kind of file.");
    fs::remove_all(root);
}

}  // namespace
}  // namespace quorvel::testing
