/*
 * Gives each test its own folder tree, environment, log and machine key path, and puts the process
 * back afterwards. SetUp points the variables into the temporary root before the test body runs,
 * and the path helpers name where the config and log files then lie. The log queries reread the
 * file at each call.
 */
#include "support/sandbox.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/log.h"
#include "config/config_paths.h"
#include "platform/data_protection.h"

namespace quorvel::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
    // mkdtemp replaces the X characters in place, so it needs a writable string, which afterwards
    // holds the real name.
    std::string tmpl = (fs::temp_directory_path() / "quorvel-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave folders without write access behind; give it back before removing.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // A folder is opened only by the next increment, so the rights are restored before the
        // walk descends into it. Error codes are used throughout because a destructor must not
        // throw.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

ScopedEnv::~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
        // An empty optional means the variable did not exist, which differs from an empty value
        // and is restored by removing it.
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
}

void ScopedEnv::remember(const std::string& name) {
    // Only the first change records a value: with "x" set to "1" and then "2", the destructor
    // restores "x".
    if (saved_.count(name)) return;
    const char* v = std::getenv(name.c_str());
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
}

std::string read_file(const fs::path& p) {
    // A file that cannot be opened reads as an empty string, not as an error.
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, const std::string& content) {
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

void SandboxTest::SetUp() {
    env_.set("XDG_DATA_HOME", (root() / "data").string());
    env_.set("HOME", (root() / "home").string());
    env_.set("QV_ORIGINAL_ROOT", (root() / "install").string());
    // Values inherited from the calling shell could otherwise redirect the config or request a
    // reauth.
    env_.unset("QV_GLOBAL_CONFIG_FILE");
    env_.unset("QV_GLOBAL_CONFIG_DIR");
    env_.unset("FAX_REAUTH");
    set_machine_key_path(machine_key_beside(global_config()));
    log::stop();
    auto started = log::start(root() / "logs", log::StartOptions{.to_stdout = false});
    ASSERT_TRUE(started) << started.error();
    log::flush_early();
}

void SandboxTest::TearDown() {
    // Drops the key path that points into this test's folder, so it does not carry over to a later
    // test.
    set_machine_key_path(std::nullopt);
    log::stop();
}

fs::path SandboxTest::device_config() const {
    return root() / "data" / "Brightwell Labs, LLC" / "Quorvel" / "2.0" / "config.json";
}

fs::path SandboxTest::global_config() const {
    return root() / "install" / "shared" / "config" / "config.json";
}

fs::path SandboxTest::log_file() const {
    return root() / "logs" / "quorvel.log";
}

std::vector<std::string> SandboxTest::log_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(log_file()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool SandboxTest::logged(const std::string& level, const std::string& message) const {
    // Only the end of a line is compared, so any prefix is ignored but the message must be
    // complete. The size check comes first because the unsigned subtraction would wrap on a
    // shorter line.
    const std::string tail = "[" + level + "] " + message;
    for (const auto& line : log_lines()) {
        if (line.size() >= tail.size() &&
            line.compare(line.size() - tail.size(), tail.size(), tail) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace quorvel::testing

namespace quorvel::testing {

// Matches anywhere within a single line, so text spanning a line break is not found.
bool SandboxTest::log_contains(const std::string& text) const {
    for (const auto& line : log_lines()) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

}  // namespace quorvel::testing
