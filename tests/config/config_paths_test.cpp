/*
 * Checks where the device and global configuration files are looked for. ConfigPathInputs carries
 * the environment lookup and the two base folders, so the tests supply their own and leave the
 * real environment alone. global_config_candidates lists the possible places in order, and
 * global_config_path takes the first that exists or else a fallback. The fallback follows its own
 * order, not that of the list.
 */
#include "config/config_paths.h"

#include <gtest/gtest.h>

#include <map>

#include "support/sandbox.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

class ConfigPathsTest : public ::testing::Test {
protected:
    fs::path r() const { return dir_.path(); }
    // Builds inputs rooted in the sandbox. A flag set to false leaves its folder unset, as on a
    // system that cannot tell it.
    ConfigPathInputs inputs(std::map<std::string, std::string> env, bool with_app_data = true,
                            bool with_exe = true) const {
        ConfigPathInputs in;
        // The map is captured by value, because the lambda is returned inside the inputs and
        // outlives the parameter.
        in.env = [env](const char* name) -> std::optional<std::string> {
            auto it = env.find(name);
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
        if (with_app_data) in.local_app_data = r() / "appdata";
        if (with_exe) in.executable_dir = r() / "exe";
        return in;
    }
    // The layout below every installation root. An empty root gives a path relative to the current
    // folder.
    fs::path shared(const fs::path& root) const {
        return root / "shared" / "config" / "config.json";
    }
    testing::TempDir dir_;
};

TEST_F(ConfigPathsTest, DeviceFileUnderLocalAppData) {
    EXPECT_EQ(device_config_path(inputs({})),
              r() / "appdata" / "Brightwell Labs, LLC" / "Quorvel" / "2.0" / "config.json");
    // Without an application data folder the path starts at the current folder.
    EXPECT_EQ(device_config_path(inputs({}, false)),
              fs::path(".") / "Brightwell Labs, LLC" / "Quorvel" / "2.0" / "config.json");
}

TEST_F(ConfigPathsTest, EveryGlobalCandidateInOrder) {
    // The file variable names this folder, and since it exists, config.json is added to it.
    fs::create_directories(r() / "folder");
    // The blanks in front and the line break at the end must be trimmed, or the candidate would
    // not equal the plain path expected below.
    write_file(r() / "appdata" / "Brightwell Labs, LLC" / "Quorvel" / "2.0" / "bin" / "origin.path",
               "  " + (r() / "origin").string() + "\r\n");
    auto in = inputs({{"QV_GLOBAL_CONFIG_FILE", (r() / "folder").string()},
                      {"QV_GLOBAL_CONFIG_DIR", (r() / "dir").string()},
                      {"QV_ORIGINAL_ROOT", (r() / "orig").string()}});
    // The order is file variable, folder variable, root variable, origin.path, executable folder,
    // relative path. None of these files has been created, so a candidate is listed whether or not
    // it exists.
    const std::vector<fs::path> expected = {
        r() / "folder" / "config.json", r() / "dir" / "config.json", shared(r() / "orig"),
        shared(r() / "origin"),         shared(r() / "exe"),         shared("")};
    EXPECT_EQ(global_config_candidates(in), expected);
}

TEST_F(ConfigPathsTest, GlobalPathChoice) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::vector<std::string> existing;  // files to create, relative to the sandbox
        std::string origin;                 // origin.path content ("" = no file)
        bool with_exe;
        std::string expected;  // relative to the sandbox
    };
    // Serves only as a marker at the front of the paths in the table; the loop swaps it for the
    // folder of the case at hand.
    const std::string R = r().string() + "/";
    // The last two cases show the fallback. The folder variable's path stands early in the
    // candidate list, yet with no file present the root variable wins, and without that the
    // executable folder does.
    const Case cases[] = {
        {"file variable naming an existing file",
         {{"QV_GLOBAL_CONFIG_FILE", R + "g.json"}},
         {"g.json"},
         "",
         true,
         "g.json"},
        {"file variable naming a folder",
         {{"QV_GLOBAL_CONFIG_FILE", R + "f"}},
         {"f/config.json"},
         "",
         true,
         "f/config.json"},
        {"file variable naming a missing file tries the next",
         {{"QV_GLOBAL_CONFIG_FILE", R + "missing.json"}, {"QV_GLOBAL_CONFIG_DIR", R + "d"}},
         {"d/config.json"},
         "",
         true,
         "d/config.json"},
        {"root variable",
         {{"QV_ORIGINAL_ROOT", R + "root"}},
         {"root/shared/config/config.json"},
         "",
         true,
         "root/shared/config/config.json"},
        {"origin.path with a line break",
         {},
         {"inst/shared/config/config.json"},
         R + "inst\n",
         true,
         "inst/shared/config/config.json"},
        {"blank origin.path gives no candidate",
         {},
         {"exe/shared/config/config.json"},
         " \n",
         true,
         "exe/shared/config/config.json"},
        {"executable folder",
         {},
         {"exe/shared/config/config.json"},
         "",
         true,
         "exe/shared/config/config.json"},
        {"nothing exists: root variable wins the fallback",
         {{"QV_ORIGINAL_ROOT", R + "root"}, {"QV_GLOBAL_CONFIG_DIR", R + "d"}},
         {},
         R + "inst",
         true,
         "root/shared/config/config.json"},
        {"nothing exists: executable folder",
         {{"QV_GLOBAL_CONFIG_DIR", R + "d"}},
         {},
         "",
         true,
         "exe/shared/config/config.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so a file made for one cannot turn up as an existing
        // candidate in the next.
        testing::TempDir fresh;
        const std::string F = fresh.path().string() + "/";
        // Swaps the leading marker and leaves other text alone, so the blank origin.path content "
        // \n" passes through unchanged while R + "inst\n" becomes F + "inst\n".
        auto rebase = [&](std::string s) {
            if (s.starts_with(R)) s = F + s.substr(R.size());
            return s;
        };
        std::map<std::string, std::string> env;
        for (auto& [k, v] : c.env) env[k] = rebase(v);
        for (auto& f : c.existing) write_file(fresh.path() / f, "{}");
        // An empty text means that no file is written, which differs from the case of a file
        // holding only blanks.
        if (!c.origin.empty()) {
            write_file(fresh.path() / "appdata" / "Brightwell Labs, LLC" / "Quorvel" / "2.0" /
                           "bin" / "origin.path",
                       rebase(c.origin));
        }
        ConfigPathInputs in;
        // Captures the rebased map, so the lookup returns paths in the new folder.
        in.env = [env](const char* name) -> std::optional<std::string> {
            auto it = env.find(name);
            return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        in.local_app_data = fresh.path() / "appdata";
        if (c.with_exe) in.executable_dir = fresh.path() / "exe";
        EXPECT_EQ(global_config_path(in), fresh.path() / c.expected);
    }
}

TEST_F(ConfigPathsTest, RelativeFallbackWithoutAnyRoot) {
    // With no variable, no origin.path and neither base folder, only the relative path is left.
    EXPECT_EQ(global_config_path(inputs({}, false, false)), shared(""));
}

}  // namespace
}  // namespace quorvel
