#include "common/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "support/sandbox.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

class LogTest : public ::testing::Test {
  protected:
    void SetUp() override { log::stop(); }
    // Runs before dir_ is destroyed, so the log has let go of its file by the time the folder
    // object goes away. The stop in SetUp covers a log left running by earlier code.
    void TearDown() override { log::stop(); }
    // Splits at line feeds only, so a carriage return would stay visible in the line. An empty
    // file gives no lines.
    std::vector<std::string> lines(const fs::path& p) const {
        std::vector<std::string> out;
        std::istringstream in(read_file(p));
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    testing::TempDir dir_;
};

TEST_F(LogTest, LineFormatAndLevelFilter) {
    ASSERT_TRUE(log::start(dir_.path(), {.to_stdout = false}));
    log::flush_early();
    log::error("quorvel::config", "e {}", 1);
    log::warn("quorvel::auth", "w");
    log::info("quorvel", "===== Quorvel starting =====");
    // Below the default level, so three of the four records are expected.
    log::debug("quorvel", "dropped");
    const auto got = lines(dir_.path() / "quorvel.log");
    ASSERT_EQ(got.size(), 3u);
    // The groups are the target, the level and the message. regex_match needs the whole line to
    // fit, so extra text before or after fails.
    const std::regex shape(
        R"(\[\d{4}-\d{2}-\d{2}\] \[\d{2}:\d{2}:\d{2}\] \[([^\]]+)\] \[([A-Z]+)\] (.*))");
    const std::tuple<std::string, std::string, std::string> expected[] = {
        {"quorvel::config", "ERROR", "e 1"},
        {"quorvel::auth", "WARN", "w"},
        {"quorvel", "INFO", "===== Quorvel starting ====="},
    };
    // Indexing expected is within bounds because the size check above has already fixed three
    // lines.
    for (std::size_t i = 0; i < got.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(got[i], m, shape)) << got[i];
        EXPECT_EQ(m[1], std::get<0>(expected[i]));
        EXPECT_EQ(m[2], std::get<1>(expected[i]));
        EXPECT_EQ(m[3], std::get<2>(expected[i]));
    }
}

// The log names recipients and documents: other local users read none of it, also where an
// earlier version made the folder and file with the umask.
TEST_F(LogTest, FolderAndFileAreOwnerOnly) {
    const fs::path folder = dir_.path() / "logs";
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    std::ofstream(folder / "quorvel.log") << "an earlier line\n";
    ::chmod((folder / "quorvel.log").c_str(), 0644);
    ASSERT_TRUE(log::start(folder, {.to_stdout = false}));
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((folder / "quorvel.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogTest, ARecordStaysOneLineWhateverItsTextHolds) {
    ASSERT_TRUE(log::start(dir_.path(), {.to_stdout = false}));
    log::flush_early();
    // The argument carries a line feed, text shaped like a genuine record, and a carriage return.
    // Both control characters must be written as a backslash and a letter, or the middle part
    // would read as a record of its own.
    log::warn("quorvel::api", "reply: {}",
              "bad\n[2026-01-01] [00:00:00] [quorvel] [INFO] forged\r");
    const auto got = lines(dir_.path() / "quorvel.log");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("reply: bad\\n[2026-01-01] [00:00:00] [quorvel] [INFO] forged\\r"),
              std::string::npos)
        << got[0];
}

TEST_F(LogTest, EarlyRecordsFollowTheBanner) {
    // No file exists yet, so this record and the next are held in memory.
    log::info("quorvel::config", "Global config loaded (0 sections) from x");
    log::error("quorvel::config", "Device config parse error: bad; treating as empty");
    ASSERT_TRUE(log::start(dir_.path(), {.to_stdout = false}));
    // Logged before flush_early(), and therefore ahead of the two older records in the file.
    log::info("quorvel", "===== Quorvel starting =====");
    log::flush_early();
    log::info("quorvel", "after");
    const auto got = lines(dir_.path() / "quorvel.log");
    ASSERT_EQ(got.size(), 4u);
    EXPECT_TRUE(got[0].ends_with("[INFO] ===== Quorvel starting ====="));
    EXPECT_TRUE(
        got[1].ends_with("[quorvel::config] [INFO] Global config loaded (0 sections) from x"));
    EXPECT_TRUE(got[2].ends_with("[ERROR] Device config parse error: bad; treating as empty"));
    EXPECT_TRUE(got[3].ends_with("[INFO] after"));
}

TEST_F(LogTest, EarlyBufferIsCapped) {
    for (std::size_t i = 0; i < log::kEarlyRecordCap + 5; ++i) log::info("t", "r{}", i);
    ASSERT_TRUE(log::start(dir_.path(), {.to_stdout = false}));
    log::flush_early();
    const auto got = lines(dir_.path() / "quorvel.log");
    // The kept records plus one closing warning, which counts the five that did not fit.
    ASSERT_EQ(got.size(), log::kEarlyRecordCap + 1);
    EXPECT_TRUE(got.back().ends_with("[WARN] 5 records from before the log started were dropped"));
}

TEST_F(LogTest, FullFileIsKeptUnderItsDateTimeName) {
    // A record here takes 59 characters and a line break. With a one-byte break that is 60 bytes,
    // so five fit in 300, and twenty records fill four files: three kept and the current one.
    ASSERT_TRUE(log::start(dir_.path(), {.max_file_bytes = 300, .to_stdout = false}));
    log::flush_early();
    for (int i = 0; i < 20; ++i) log::info("quorvel", "record number {:04}", i);
    std::vector<fs::path> kept;
    std::uintmax_t total_lines = 0;
    // The optional number at the end keeps names apart when the file fills up more than once
    // within a second.
    const std::regex name(R"(quorvel_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}(-\d+)?\.log)");
    for (auto& e : fs::directory_iterator(dir_.path())) {
        const auto fname = e.path().filename().string();
        total_lines += lines(e.path()).size();
        // Checked before the current file is skipped, so the size limit covers that one too.
        EXPECT_LE(fs::file_size(e.path()), 300u);
        if (fname == "quorvel.log") continue;
        EXPECT_TRUE(std::regex_match(fname, name)) << fname;
        kept.push_back(e.path());
    }
    EXPECT_GE(kept.size(), 3u);
    EXPECT_EQ(total_lines, 20u) << "no record is lost in a rotation";
    EXPECT_TRUE(lines(dir_.path() / "quorvel.log").back().ends_with("record number 0019"));
}

TEST_F(LogTest, StartFailsOnAFolderThatCannotBeMade) {
    // A regular file stands where a parent folder would be needed, so the folder cannot be
    // created, and start() must report that in its result.
    testing::write_file(dir_.path() / "file", "x");
    auto r = log::start(dir_.path() / "file" / "logs", {.to_stdout = false});
    EXPECT_FALSE(r);
}

}  // namespace
}  // namespace quorvel
