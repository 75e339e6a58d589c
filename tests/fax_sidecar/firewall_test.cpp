// The firewall methods against stand-ins for the firewall managers' programs: in-process with a
// scripted runner for every outcome, and through the real sidecar with fake programs on its PATH.
#include <sys/stat.h>

#include <fstream>
#include <map>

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
struct ScriptedPrograms {
    // Keys are the arguments joined by single spaces, so {"firewall-cmd", "--state"} is looked up
    // as "firewall-cmd --state". The match is exact: a changed flag or flag order counts as a
    // missing program.
    std::map<std::string, ProgramRun> answers;
    std::vector<std::string> ran;
    // This and the fields below have defaults, so a test can build the struct from the answers and
    // an empty list alone.
    std::map<std::string, std::chrono::seconds> takes = {};
    // Runs parallel to ran: given[i] is the time allowed to the command in ran[i].
    std::vector<std::chrono::seconds> given = {};
    // Shared with the FirewallDeps, so that the code under test sees the time which the scripted
    // commands use up.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();

    // The returned runner captures this, so the ScriptedPrograms object must stay alive and in
    // place for as long as the deps are used.
    FirewallDeps deps(const fs::path& ufw_conf) {
        FirewallDeps d;
        d.ufw_conf = ufw_conf;
        d.clock = clock;
        d.run = [this](const std::vector<std::string>& argv, std::chrono::seconds timeout) {
            std::string line;
            for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
            // Recorded before the lookup, so a command with no answer still appears in ran; the
            // case without pkexec relies on that.
            ran.push_back(line);
            given.push_back(timeout);
            // The clock moves before the answer is returned, so the caller finds the time already
            // spent when it works out what is left.
            if (auto t = takes.find(line); t != takes.end()) clock->advance(t->second);
            auto it = answers.find(line);
            // Exit code -1 with this text stands for a program that could not be started.
            return it != answers.end() ? it->second : ProgramRun{-1, "No such file or directory"};
        };
        return d;
    }
};

const ProgramRun kFirewalldRunning{0, "running\n"};

TEST(Firewall, OpensThePortThroughTheActiveManagerOrSaysNoRuleIsNeeded) {
    TempDir dir;
    const fs::path ufw_on = dir.path() / "ufw-on.conf";
    // The setting sits between a comment and another setting, so it has to be found by its key and
    // not by its place in the file.
    std::ofstream(ufw_on) << "# ufw.conf\nENABLED=yes\nLOGLEVEL=low\n";
    const fs::path ufw_off = dir.path() / "ufw-off.conf";
    std::ofstream(ufw_off) << "ENABLED=no\n";

    struct Case {
        const char* name;
        std::map<std::string, ProgramRun> answers;
        fs::path ufw_conf;
        bool elevate;
        // Compared as a whole reply, so a missing or an additional field fails the case as well.
        Json expect;
        std::vector<std::string> elevated;  // the pkexec lines run
    };
    const std::string none = "No firewall is active on this system; port 18761 needs no rule";
    // Opening a port in firewalld takes two elevated commands, the permanent rule and then the
    // running one. When the first is dismissed (pkexec's exit code 126) or times out, the second
    // must not run, so those rows list a single pkexec line. A timeout and a missing program both
    // give -1; the third field of ProgramRun, true here, tells them apart.
    const Case cases[] = {
        {"no manager",
         {},
         ufw_off,
         false,
         {{"ok", true}, {"elevation_required", false}, {"message", none}},
         {}},
        {"no manager, elevated",
         {{"firewall-cmd --state", {252, "not running\n"}}},
         ufw_off,
         true,
         {{"ok", true}, {"elevation_required", false}, {"message", none}},
         {}},
        {"firewalld, port open",
         {{"firewall-cmd --state", kFirewalldRunning},
          {"firewall-cmd --query-port=18761/tcp", {0, "yes\n"}}},
         ufw_off,
         false,
         {{"ok", true},
          {"elevation_required", false},
          {"message", "Port 18761 is open in firewalld"}},
         {}},
        {"firewalld, port closed",
         {{"firewall-cmd --state", kFirewalldRunning},
          {"firewall-cmd --query-port=18761/tcp", {1, "no\n"}}},
         ufw_off,
         false,
         {{"ok", false}, {"elevation_required", true}},
         {}},
        {"firewalld, elevated",
         {{"firewall-cmd --state", kFirewalldRunning},
          {"pkexec firewall-cmd --permanent --add-port=18761/tcp", {0, "success\n"}},
          {"pkexec firewall-cmd --add-port=18761/tcp", {0, "success\n"}}},
         ufw_off,
         true,
         {{"ok", true},
          {"elevation_required", false},
          {"message", "Port 18761 opened in firewalld"}},
         {"pkexec firewall-cmd --permanent --add-port=18761/tcp",
          "pkexec firewall-cmd --add-port=18761/tcp"}},
        {"firewalld, prompt dismissed",
         {{"firewall-cmd --state", kFirewalldRunning},
          {"pkexec firewall-cmd --permanent --add-port=18761/tcp", {126, ""}}},
         ufw_off,
         true,
         {{"ok", false},
          {"elevation_required", false},
          {"error", "The administrator prompt was dismissed; the firewall was not changed."}},
         {"pkexec firewall-cmd --permanent --add-port=18761/tcp"}},
        {"firewalld, prompt unanswered",
         {{"firewall-cmd --state", kFirewalldRunning},
          {"pkexec firewall-cmd --permanent --add-port=18761/tcp", {-1, "", true}}},
         ufw_off,
         true,
         {{"ok", false},
          {"elevation_required", false},
          {"error",
           "The administrator prompt was not answered in time; the firewall was not changed."}},
         {"pkexec firewall-cmd --permanent --add-port=18761/tcp"}},
        {"ufw needs the rights",
         {},
         ufw_on,
         false,
         {{"ok", false}, {"elevation_required", true}},
         {}},
        {"ufw, elevated",
         {{"pkexec ufw allow 18761/tcp", {0, "Rule added\n"}}},
         ufw_on,
         true,
         {{"ok", true}, {"elevation_required", false}, {"message", "Port 18761 opened in ufw"}},
         {"pkexec ufw allow 18761/tcp"}},
        {"ufw without pkexec",
         {},
         ufw_on,
         true,
         {{"ok", false},
          {"elevation_required", false},
          {"error",
           "Administrator rights cannot be asked for here (pkexec is not installed); allow "
           "incoming TCP port 18761 in the firewall by hand."}},
         {"pkexec ufw allow 18761/tcp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so ran holds only the commands of this one.
        ScriptedPrograms programs{c.answers, {}};
        const FirewallDeps deps = programs.deps(c.ufw_conf);
        const Json got = c.elevate ? fax_sidecar::elevate_firewall_rule(deps, 18761)
                                   : fax_sidecar::ensure_firewall_rule(deps, 18761);
        EXPECT_EQ(got, c.expect);
        std::vector<std::string> elevated;
        for (const auto& line : programs.ran) {
            if (line.starts_with("pkexec ")) elevated.push_back(line);
        }
        EXPECT_EQ(elevated, c.elevated);
        if (!c.elevate) {
            // Checked apart from the table, so a row that wrongly listed a pkexec line for a call
            // without elevation would still fail.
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
    const std::string kept = "pkexec firewall-cmd --permanent --add-port=18761/tcp";
    const std::string now = "pkexec firewall-cmd --add-port=18761/tcp";

    ScriptedPrograms slow{
        {{"firewall-cmd --state", kFirewalldRunning}, {kept, {0, ""}}, {now, {0, ""}}}, {}};
    // The first prompt takes 20 s of the 28 s that both share. It was itself given 25 s, and the
    // second gets the smaller remainder, 28 - 20 = 8.
    slow.takes = {{kept, std::chrono::seconds(20)}};
    EXPECT_EQ(fax_sidecar::elevate_firewall_rule(slow.deps(ufw_off), 18761)["ok"], true);
    // The first entry is the state query, so the two prompts are at 1 and 2; the count is asserted
    // before they are indexed.
    ASSERT_EQ(slow.given.size(), 3u);
    EXPECT_EQ(slow.given[1], std::chrono::seconds(25)) << "the first prompt";
    EXPECT_EQ(slow.given[2], std::chrono::seconds(8)) << "what is left of 28 s";

    ScriptedPrograms slower{{{"firewall-cmd --state", kFirewalldRunning}, {kept, {0, ""}}}, {}};
    // The first prompt is answered, but only after 28 s, which leaves 28 - 28 = 0 for the second.
    // The call therefore reports a timeout although the command it ran succeeded.
    slower.takes = {{kept, std::chrono::seconds(28)}};
    EXPECT_EQ(fax_sidecar::elevate_firewall_rule(slower.deps(ufw_off), 18761)["error"],
              "The administrator prompt was not answered in time; the firewall was not changed.");
    EXPECT_EQ(slower.ran.back(), kept) << "no second prompt once the page has given up";
}

// The script needs both the interpreter line and the execute permission to be started by name from
// PATH.
void write_program(const fs::path& path, const std::string& script) {
    std::ofstream(path) << "#!/bin/sh\n" << script;
    ::chmod(path.c_str(), 0755);
}

// The real sidecar runs the managers' own programs: here stand-ins on its PATH.
TEST(Firewall, TheSidecarRunsTheManagersProgramsFromItsPath) {
    TempDir dir;
    SidecarSandbox sandbox{dir.path()};
    const fs::path bin = dir.path() / "bin";
    fs::create_directories(bin);
    const fs::path record = dir.path() / "ran.txt";
    // Appends its arguments to the record, then answers by the first one: the state is running, a
    // port query says no with exit code 1, and anything else, such as adding a port, succeeds.
    write_program(bin / "firewall-cmd",
                  "echo \"firewall-cmd $*\" >> '" + record.string() + "'\n" +
                      "case \"$1\" in --state) echo running;; --query-port=*) echo no; exit 1;; "
                      "*) echo success;; esac\n");
    // After recording itself it replaces its process with the command it was given, so the fake
    // firewall-cmd really runs and its exit code is the one the sidecar gets.
    write_program(bin / "pkexec", "echo \"pkexec $*\" >> '" + record.string() + "'\nexec \"$@\"\n");
    // The fakes come first, so they win over installed programs of the same name; the system
    // folders stay for whatever else has to be found.
    const std::string path = bin.string() + ":/usr/bin:/bin";
    // Pointing the ufw config at a path that does not exist keeps the result independent of the
    // ufw settings of the machine running the test.
    SidecarProcess sc(sandbox, {{"PATH", path}, {"FAX_SIDECAR_UFW_CONF", "/nonexistent"}});

    EXPECT_EQ(sc.call("ensure_firewall_rule", {{"port", 19001}}),
              (Json{{"ok", false}, {"elevation_required", true}}));
    EXPECT_EQ(sc.call("elevate_firewall_rule", {{"port", 19001}}),
              (Json{{"ok", true},
                    {"elevation_required", false},
                    {"message", "Port 19001 opened in firewalld"}}));
    // 65535 is the highest TCP port, so 70000 is refused with an error and without offering
    // elevation, which could not help.
    EXPECT_EQ(sc.call("ensure_firewall_rule", {{"port", 70000}}),
              (Json{{"ok", false},
                    {"elevation_required", false},
                    {"error", "Port 70000 is outside 1 to 65535"}}));
    std::ifstream in(record);
    std::string ran((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The newline in the pattern marks the end of the command, so nothing may follow the port.
    // Both this rule and the running one below must have gone through pkexec.
    EXPECT_NE(ran.find("pkexec firewall-cmd --permanent --add-port=19001/tcp\n"), std::string::npos)
        << ran;
    EXPECT_NE(ran.find("pkexec firewall-cmd --add-port=19001/tcp\n"), std::string::npos) << ran;

    // No manager active: no rule is needed, and that is a success.
    write_program(bin / "firewall-cmd", "echo 'not running'; exit 252\n");
    // The same sidecar process is still running, so this also shows that the manager's state is
    // asked for again on each call and not remembered from the first.
    Json none = sc.call("ensure_firewall_rule", {{"port", 19001}});
    EXPECT_EQ(none["ok"], true);
    EXPECT_EQ(none["message"], "No firewall is active on this system; port 19001 needs no rule");
}

}  // namespace
}  // namespace quorvel::testing
