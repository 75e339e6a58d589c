// The firewall methods against stand-ins for the firewall managers' programs: in-process with a
// scripted runner for every outcome, and through the real sidecar with fake programs.
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "sidecar_process.h"
#include "support/fake_clock.h"
#include "support/sandbox.h"
#include "system/firewall.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
using fax_sidecar::FirewallDeps;
using fax_sidecar::ProgramRun;

// Answers each command line from a table (joined by spaces) and records what was run, with the
// time each was given; a line in `takes` moves the clock on by that much (a user slow to answer).
// The programs are where Debian installs them, except those named in `missing`.
struct ScriptedPrograms {
    std::map<std::string, ProgramRun> answers;
    std::vector<std::string> ran;
    std::map<std::string, std::chrono::seconds> takes = {};
    std::vector<std::chrono::seconds> given = {};
    std::set<std::string, std::less<>> missing = {};
    // Shared with the FirewallDeps, so that the code under test sees the time which the scripted
    // commands use up.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();

    FirewallDeps deps(const fs::path& ufw_conf) {
        FirewallDeps d;
        d.ufw_conf = ufw_conf;
        d.clock = clock;
        d.locate = [this](std::string_view name) -> std::optional<fs::path> {
            if (missing.contains(name)) return std::nullopt;
            return fs::path(name == "pkexec" ? "/usr/bin" : "/usr/sbin") / name;
        };
        d.run = [this](const std::vector<std::string>& argv, std::chrono::seconds timeout) {
            std::string line;
            for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
            ran.push_back(line);
            given.push_back(timeout);
            if (auto t = takes.find(line); t != takes.end()) clock->advance(t->second);
            auto it = answers.find(line);
            return it != answers.end() ? it->second : ProgramRun{-1, "No such file or directory"};
        };
        return d;
    }
};

const ProgramRun kFirewalldRunning{0, "running\n"};

// The second firewalld prompt failed after the first had kept the rule.
std::string kept_only(const std::string& second_prompt) {
    return "Port 18761 was added to firewalld's permanent rules but is not open yet (the second "
           "administrator prompt was " +
           second_prompt + "); it opens once the firewall is reloaded or the computer restarts.";
}

TEST(Firewall, OpensThePortThroughTheActiveManagerOrSaysNoRuleIsNeeded) {
    TempDir dir;
    const fs::path ufw_on = dir.path() / "ufw-on.conf";
    std::ofstream(ufw_on) << "# ufw.conf\nENABLED=yes\nLOGLEVEL=low\n";
    const fs::path ufw_off = dir.path() / "ufw-off.conf";
    std::ofstream(ufw_off) << "ENABLED=no\n";

    struct Case {
        const char* name;
        std::map<std::string, ProgramRun> answers;
        fs::path ufw_conf;
        bool elevate;
        Json expect;
        std::vector<std::string> elevated;  // the pkexec lines run
        std::set<std::string, std::less<>> missing = {};
    };
    const std::string none = "No firewall is active on this system; port 18761 needs no rule";
    const std::string no_pkexec =
        "Administrator rights cannot be asked for here (pkexec is not installed); allow incoming "
        "TCP port 18761 in the firewall by hand.";
    const Case cases[] = {
        {"no manager",
         {},
         ufw_off,
         false,
         {{"ok", true}, {"elevation_required", false}, {"message", none}},
         {}},
        {"no manager, elevated",
         {{"/usr/sbin/firewall-cmd --state", {252, "not running\n"}}},
         ufw_off,
         true,
         {{"ok", true}, {"elevation_required", false}, {"message", none}},
         {}},
        {"firewalld, port open",
         {{"/usr/sbin/firewall-cmd --state", kFirewalldRunning},
          {"/usr/sbin/firewall-cmd --query-port=18761/tcp", {0, "yes\n"}}},
         ufw_off,
         false,
         {{"ok", true},
          {"elevation_required", false},
          {"message", "Port 18761 is open in firewalld"}},
         {}},
        {"firewalld, port closed",
         {{"/usr/sbin/firewall-cmd --state", kFirewalldRunning},
          {"/usr/sbin/firewall-cmd --query-port=18761/tcp", {1, "no\n"}}},
         ufw_off,
         false,
         {{"ok", false}, {"elevation_required", true}},
         {}},
        {"firewalld, elevated",
         {{"/usr/sbin/firewall-cmd --state", kFirewalldRunning},
          {"/usr/bin/pkexec /usr/sbin/firewall-cmd --permanent --add-port=18761/tcp",
           {0, "success\n"}},
          {"/usr/bin/pkexec /usr/sbin/firewall-cmd --add-port=18761/tcp", {0, "success\n"}}},
         ufw_off,
         true,
         {{"ok", true},
          {"elevation_required", false},
          {"message", "Port 18761 opened in firewalld"}},
         {"/usr/bin/pkexec /usr/sbin/firewall-cmd --permanent --add-port=18761/tcp",
          "/usr/bin/pkexec /usr/sbin/firewall-cmd --add-port=18761/tcp"}},
        {"firewalld, prompt dismissed",
         {{"/usr/sbin/firewall-cmd --state", kFirewalldRunning},
          {"/usr/bin/pkexec /usr/sbin/firewall-cmd --permanent --add-port=18761/tcp", {126, ""}}},
         ufw_off,
         true,
         {{"ok", false},
          {"elevation_required", false},
          {"error", "The administrator prompt was dismissed; the firewall was not changed."}},
         {"/usr/bin/pkexec /usr/sbin/firewall-cmd --permanent --add-port=18761/tcp"}},
        {"firewalld, prompt unanswered",
         {{"/usr/sbin/firewall-cmd --state", kFirewalldRunning},
          {"/usr/bin/pkexec /usr/sbin/firewall-cmd --permanent --add-port=18761/tcp",
           {-1, "", true}}},
         ufw_off,
         true,
         {{"ok", false},
          {"elevation_required", false},
          {"error",
           "The administrator prompt was not answered in time; the firewall was not changed."}},
         {"/usr/bin/pkexec /usr/sbin/firewall-cmd --permanent --add-port=18761/tcp"}},
        {"firewalld, kept rule in, second prompt unanswered",
         {{"/usr/sbin/firewall-cmd --state", kFirewalldRunning},
          {"/usr/bin/pkexec /usr/sbin/firewall-cmd --permanent --add-port=18761/tcp",
           {0, "success\n"}},
          {"/usr/bin/pkexec /usr/sbin/firewall-cmd --add-port=18761/tcp", {-1, "", true}}},
         ufw_off,
         true,
         {{"ok", false},
          {"elevation_required", false},
          {"error", kept_only("not answered in time")}},
         {"/usr/bin/pkexec /usr/sbin/firewall-cmd --permanent --add-port=18761/tcp",
          "/usr/bin/pkexec /usr/sbin/firewall-cmd --add-port=18761/tcp"}},
        {"firewalld, kept rule in, second prompt dismissed",
         {{"/usr/sbin/firewall-cmd --state", kFirewalldRunning},
          {"/usr/bin/pkexec /usr/sbin/firewall-cmd --permanent --add-port=18761/tcp",
           {0, "success\n"}},
          {"/usr/bin/pkexec /usr/sbin/firewall-cmd --add-port=18761/tcp", {126, ""}}},
         ufw_off,
         true,
         {{"ok", false}, {"elevation_required", false}, {"error", kept_only("dismissed")}},
         {"/usr/bin/pkexec /usr/sbin/firewall-cmd --permanent --add-port=18761/tcp",
          "/usr/bin/pkexec /usr/sbin/firewall-cmd --add-port=18761/tcp"}},
        {"ufw needs the rights",
         {},
         ufw_on,
         false,
         {{"ok", false}, {"elevation_required", true}},
         {}},
        {"ufw, elevated",
         {{"/usr/bin/pkexec /usr/sbin/ufw allow 18761/tcp", {0, "Rule added\n"}}},
         ufw_on,
         true,
         {{"ok", true}, {"elevation_required", false}, {"message", "Port 18761 opened in ufw"}},
         {"/usr/bin/pkexec /usr/sbin/ufw allow 18761/tcp"}},
        {"ufw without pkexec",
         {},
         ufw_on,
         true,
         {{"ok", false}, {"elevation_required", false}, {"error", no_pkexec}},
         {"/usr/bin/pkexec /usr/sbin/ufw allow 18761/tcp"}},
        {"ufw, pkexec not installed",
         {},
         ufw_on,
         true,
         {{"ok", false}, {"elevation_required", false}, {"error", no_pkexec}},
         {},
         {"pkexec"}},
        {"ufw enabled, its program gone",
         {},
         ufw_on,
         true,
         {{"ok", false},
          {"elevation_required", false},
          {"error",
           "ufw was not found on this computer; allow incoming TCP port 18761 in the firewall by "
           "hand."}},
         {},
         {"ufw"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPrograms programs{c.answers, {}};
        programs.missing = c.missing;
        const FirewallDeps deps = programs.deps(c.ufw_conf);
        const Json got = c.elevate ? fax_sidecar::elevate_firewall_rule(deps, 18761)
                                   : fax_sidecar::ensure_firewall_rule(deps, 18761);
        EXPECT_EQ(got, c.expect);
        std::vector<std::string> elevated;
        for (const auto& line : programs.ran) {
            if (line.starts_with("/usr/bin/pkexec ")) elevated.push_back(line);
        }
        EXPECT_EQ(elevated, c.elevated);
        if (!c.elevate) {
            EXPECT_TRUE(elevated.empty()) << "only a click on Retry as Admin elevates";
        }
    }
}

// firewalld asks twice (the kept rule, then the running one): both prompts share the time the
// page waits for the answer, so none is left on screen after it gave up.
TEST(Firewall, ThePromptsOfOneCallShareThePagesWait) {
    TempDir dir;
    const fs::path ufw_off = dir.path() / "ufw-off.conf";
    std::ofstream(ufw_off) << "ENABLED=no\n";
    const std::string kept =
        "/usr/bin/pkexec /usr/sbin/firewall-cmd --permanent --add-port=18761/tcp";
    const std::string now = "/usr/bin/pkexec /usr/sbin/firewall-cmd --add-port=18761/tcp";

    ScriptedPrograms slow{
        {{"/usr/sbin/firewall-cmd --state", kFirewalldRunning}, {kept, {0, ""}}, {now, {0, ""}}},
        {}};
    slow.takes = {{kept, std::chrono::seconds(20)}};
    EXPECT_EQ(fax_sidecar::elevate_firewall_rule(slow.deps(ufw_off), 18761)["ok"], true);
    ASSERT_EQ(slow.given.size(), 3u);
    EXPECT_EQ(slow.given[1], std::chrono::seconds(25)) << "the first prompt";
    EXPECT_EQ(slow.given[2], std::chrono::seconds(8)) << "what is left of 28 s";

    ScriptedPrograms slower{
        {{"/usr/sbin/firewall-cmd --state", kFirewalldRunning}, {kept, {0, ""}}}, {}};
    slower.takes = {{kept, std::chrono::seconds(28)}};
    EXPECT_EQ(fax_sidecar::elevate_firewall_rule(slower.deps(ufw_off), 18761)["error"],
              kept_only("not answered in time"))
        << "the first prompt did change the firewall";
    EXPECT_EQ(slower.ran.back(), kept) << "no second prompt once the page has given up";
}

// The script needs both the interpreter line and the execute permission to be started by name from
// PATH.
void write_program(const fs::path& path, const std::string& script) {
    std::ofstream(path) << "#!/bin/sh\n" << script;
    ::chmod(path.c_str(), 0755);
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The real sidecar with the PATH a normal Debian user has, which names no sbin folder: the
// managers' programs are found in the administrators' folders (here a stand-in for them) and
// handed to pkexec by their full paths, which is all the real pkexec runs.
TEST(Firewall, TheSidecarRunsTheManagersProgramsByTheirFullPaths) {
    TempDir dir;
    SidecarSandbox sandbox{dir.path()};
    const fs::path sbin = dir.path() / "sbin";
    fs::create_directories(sbin);
    const fs::path record = dir.path() / "ran.txt";
    const std::string log = "echo \"$(basename \"$0\") $*\" >> '" + record.string() + "'\n";
    write_program(sbin / "firewall-cmd",
                  log +
                      "case \"$1\" in --state) echo running;; --query-port=*) echo no; exit 1;; "
                      "*) echo success;; esac\n");
    write_program(sbin / "pkexec", log +
                                       "case \"$1\" in /*) exec \"$@\";; esac\n"
                                       "echo \"Cannot run program $1: No such file or directory\"\n"
                                       "exit 127\n");
    write_program(sbin / "ufw", log + "echo 'Rule added'\n");
    const fs::path ufw_conf = dir.path() / "ufw.conf";
    std::ofstream(ufw_conf) << "ENABLED=no\n";
    SidecarProcess sc(sandbox,
                      {{"PATH", "/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games"},
                       {"FAX_SIDECAR_UFW_CONF", ufw_conf.string()},
                       {"FAX_SIDECAR_ADMIN_DIRS", sbin.string()}});

    EXPECT_EQ(sc.call("ensure_firewall_rule", {{"port", 19001}}),
              (Json{{"ok", false}, {"elevation_required", true}}));
    EXPECT_EQ(sc.call("elevate_firewall_rule", {{"port", 19001}}),
              (Json{{"ok", true},
                    {"elevation_required", false},
                    {"message", "Port 19001 opened in firewalld"}}));
    EXPECT_EQ(sc.call("ensure_firewall_rule", {{"port", 70000}}),
              (Json{{"ok", false},
                    {"elevation_required", false},
                    {"error", "Port 70000 is outside 1 to 65535"}}));
    std::string ran = read_all(record);
    const std::string cmd = (sbin / "firewall-cmd").string();
    EXPECT_NE(ran.find("pkexec " + cmd + " --permanent --add-port=19001/tcp\n"), std::string::npos)
        << ran;
    EXPECT_NE(ran.find("pkexec " + cmd + " --add-port=19001/tcp\n"), std::string::npos) << ran;

    // ufw, from the same folder.
    write_program(sbin / "firewall-cmd", "echo 'not running'; exit 252\n");
    std::ofstream(ufw_conf) << "ENABLED=yes\n";
    EXPECT_EQ(
        sc.call("elevate_firewall_rule", {{"port", 19001}}),
        (Json{
            {"ok", true}, {"elevation_required", false}, {"message", "Port 19001 opened in ufw"}}));
    ran = read_all(record);
    EXPECT_NE(ran.find("pkexec " + (sbin / "ufw").string() + " allow 19001/tcp\n"),
              std::string::npos)
        << ran;

    // No manager active: no rule is needed, and that is a success.
    std::ofstream(ufw_conf) << "ENABLED=no\n";
    Json none = sc.call("ensure_firewall_rule", {{"port", 19001}});
    EXPECT_EQ(none["ok"], true);
    EXPECT_EQ(none["message"], "No firewall is active on this system; port 19001 needs no rule");
}

// Administrators' folders first, then the PATH; only a regular file that may be run counts.
TEST(Firewall, FindsProgramsInTheAdministratorsFoldersThenOnThePath) {
    TempDir dir;
    const fs::path sbin = dir.path() / "sbin", bin = dir.path() / "bin",
                   other = dir.path() / "other";
    for (const auto& d : {sbin, bin, other}) fs::create_directories(d);
    write_program(sbin / "ufw", "");
    write_program(bin / "ufw", "");
    write_program(bin / "pkexec", "");
    std::ofstream(sbin / "nft") << "not runnable";
    write_program(other / "nft", "");
    fs::create_directories(sbin / "iptables");
    const std::string path = "relative:" + bin.string() + "::" + other.string();
    struct Case {
        const char* name;
        std::optional<fs::path> found;
    } cases[] = {
        {"ufw", sbin / "ufw"},      {"pkexec", bin / "pkexec"},     {"nft", other / "nft"},
        {"iptables", std::nullopt}, {"firewall-cmd", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fax_sidecar::find_program(c.name, {sbin}, path), c.found) << c.name;
    }
}

}  // namespace
}  // namespace quorvel::testing
