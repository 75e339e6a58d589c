#pragma once
// Sandbox folders for tests: a temporary folder removed afterwards, environment variables set for
// one test and restored, and a fixture that points every per-user and installation path of the
// core into its own folder and captures the log there.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets or unsets environment variables; the destructor restores what was there before.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    void remember(const std::string& name);
    std::map<std::string, std::optional<std::string>> saved_;
};

std::string read_file(const std::filesystem::path& p);
// Creates the parent folders too.
void write_file(const std::filesystem::path& p, const std::string& content);

// Gives each test:
//   XDG_DATA_HOME = <root>/data  (so the Device file is <root>/data/Brightwell Labs, LLC/...)
//   QV_ORIGINAL_ROOT = <root>/install  (the Global file is
//   <root>/install/shared/config/config.json) HOME = <root>/home, and no QV_GLOBAL_CONFIG_FILE,
//   QV_GLOBAL_CONFIG_DIR, FAX_REAUTH
// and starts the log into <root>/logs (no standard output), stopped again afterwards.
class SandboxTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path device_config() const;
    std::filesystem::path global_config() const;
    std::filesystem::path log_file() const;
    // Every line of the log file so far.
    std::vector<std::string> log_lines() const;
    // True when some log line ends with `message` (the part after the four bracketed fields)
    // and carries the level word ("INFO", "WARN", ...).
    bool logged(const std::string& level, const std::string& message) const;
    // True when some log line contains `text`.
    bool log_contains(const std::string& text) const;

    ScopedEnv env_;

private:
    TempDir dir_;
};

}  // namespace quorvel::testing
