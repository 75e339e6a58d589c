/*
 * Opens a TCP port in whichever firewall manager is active, firewalld or ufw, and answers in JSON.
 * The work is split in two calls: ensure_firewall_rule only looks and says whether administrator
 * rights are needed, and elevate_firewall_rule asks for them through pkexec and adds the rule.
 * Both start with manager_for, which settles a bad port or an inactive firewall before anything is
 * changed. The prompts of one elevated call draw on a single time budget.
 */
#include "system/firewall.h"

#include <fstream>

#include <fmt/format.h>
#include <tl/expected.hpp>

#include "fax_service/call_budget.h"
#include "logging/sidecar_log.h"

namespace quorvel::fax_sidecar {

namespace {

constexpr std::string_view kTarget = "fax_sidecar::firewall";
constexpr std::chrono::seconds kQueryTimeout{10};
// The administrator prompt waits for the user, at most this long each time; all the prompts of
// one call share the time the page waits for its answer, less a moment to answer in.
constexpr std::chrono::seconds kElevatedTimeout{25};
constexpr std::chrono::seconds kAnswerSlack{2};
constexpr std::string_view kPromptTimedOut =
    "The administrator prompt was not answered in time; the firewall was not changed.";

Json ok_answer(std::string message) {
    return Json{{"ok", true}, {"elevation_required", false}, {"message", std::move(message)}};
}

Json error_answer(std::string error) {
    return Json{{"ok", false}, {"elevation_required", false}, {"error", std::move(error)}};
}

// Cuts command output down for comparing and for messages: "running\r\n" gives "running". Text
// without a line break is taken whole.
std::string first_line(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

// The first line that starts with ENABLED= decides: ENABLED="yes" counts as on, while a commented
// "#ENABLED=yes" is passed over. A file that cannot be opened counts as off.
bool ufw_enabled(const std::filesystem::path& conf) {
    std::ifstream in(conf);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("ENABLED=", 0) != 0) continue;
        std::string value = line.substr(8);
        std::erase(value, '"');
        std::erase(value, '\'');
        return value.rfind("yes", 0) == 0;
    }
    return false;
}

const char* manager_name(FirewallManager m) {
    return m == FirewallManager::Firewalld ? "firewalld" : "ufw";
}

// One elevated command; empty when it succeeded, else why not in the user's words.
std::string run_elevated(const FirewallDeps& deps, std::vector<std::string> argv, std::int64_t port,
                         const CallBudget& budget) {
    const auto left = budget.next(kElevatedTimeout);
    // With less than a second left no prompt is shown, since rounding down below would leave a
    // wait of zero.
    if (!left || *left < std::chrono::seconds(1)) return std::string(kPromptTimedOut);
    // Rounded down, so 7.8 seconds become 7 and the wait never exceeds what is left.
    const auto wait = std::chrono::floor<std::chrono::seconds>(*left);
    // Shifts the real command to argv[1], which the last message below relies on to name it.
    argv.insert(argv.begin(), "pkexec");
    const ProgramRun r = deps.run(argv, wait);
    if (r.exit_code == 0) return {};
    slog::warn(kTarget, "{} ended with {}: {}", fmt::join(argv, " "), r.exit_code,
               first_line(r.output));
    // Tested before the exit codes, so a run cut off by the time limit is reported as such
    // whatever code it carries.
    if (r.timed_out) return std::string(kPromptTimedOut);
    if (r.exit_code == -1) {
        return fmt::format(
            "Administrator rights cannot be asked for here (pkexec is not installed); allow "
            "incoming TCP port {} in the firewall by hand.",
            port);
    }
    // pkexec itself returns 126 when the user closes the prompt and 127 when authorisation fails;
    // other codes come from the command it ran.
    if (r.exit_code == 126)
        return "The administrator prompt was dismissed; the firewall was not changed.";
    if (r.exit_code == 127) {
        return fmt::format(
            "Administrator rights were not granted; the firewall was not changed. {}",
            first_line(r.output));
    }
    return fmt::format("{} failed: {}", argv[1], first_line(r.output));
}

}  // namespace

// firewalld is asked first and wins if both managers look active. ufw is judged from its
// configuration file, because its status command needs administrator rights.
FirewallManager active_firewall(const FirewallDeps& deps) {
    const ProgramRun state = deps.run({"firewall-cmd", "--state"}, kQueryTimeout);
    if (state.exit_code == 0 && first_line(state.output) == "running") {
        return FirewallManager::Firewalld;
    }
    if (ufw_enabled(deps.ufw_conf)) return FirewallManager::Ufw;
    return FirewallManager::None;
}

namespace {

// The manager that keeps the port's rule; or the whole answer, when the port is unusable or no
// manager is active (nothing blocks the port then).
tl::expected<FirewallManager, Json> manager_for(const FirewallDeps& deps, std::int64_t port) {
    // Checked before any program runs, so 0 or 70000 never reaches a command line.
    if (port < 1 || port > 65535) {
        return tl::unexpected(error_answer(fmt::format("Port {} is outside 1 to 65535", port)));
    }
    const FirewallManager manager = active_firewall(deps);
    if (manager != FirewallManager::None) return manager;
    // A success travels the error path here on purpose: it is already the complete answer, and
    // both callers return it unchanged.
    return tl::unexpected(ok_answer(
        fmt::format("No firewall is active on this system; port {} needs no rule", port)));
}

}  // namespace

// Changes nothing and never prompts. The answer is either final or asks for elevation, in which
// case the caller has to go on to elevate_firewall_rule.
Json ensure_firewall_rule(const FirewallDeps& deps, std::int64_t port) {
    const auto manager = manager_for(deps, port);
    if (!manager) return manager.error();
    if (*manager == FirewallManager::Firewalld) {
        const ProgramRun q =
            deps.run({"firewall-cmd", fmt::format("--query-port={}/tcp", port)}, kQueryTimeout);
        // Any other result, a timed-out or failed query included, falls through to asking for
        // elevation.
        if (q.exit_code == 0) return ok_answer(fmt::format("Port {} is open in firewalld", port));
    }
    // ufw shows its rules only to an administrator: adding one asks for the rights anyway.
    return Json{{"ok", false}, {"elevation_required", true}};
}

// Runs the steps for the active manager in order and stops at the first that fails, whose reason
// becomes the answer. It does not query first whether the port is already open.
Json elevate_firewall_rule(const FirewallDeps& deps, std::int64_t port) {
    // One budget is made up front and handed to every step, so the two firewalld prompts share one
    // allowance instead of each getting a fresh 25 seconds.
    const CallBudget budget(*deps.clock, page_call_timeout("elevate_firewall_rule") - kAnswerSlack);
    const auto manager = manager_for(deps, port);
    if (!manager) return manager.error();
    const std::string rule = fmt::format("{}/tcp", port);
    std::vector<std::vector<std::string>> steps;
    // firewalld keeps its permanent and running rules apart, hence two commands and possibly two
    // prompts; ufw needs one. For port 8080 the rule is "8080/tcp" in both.
    if (*manager == FirewallManager::Firewalld) {
        // Kept across restarts, and in force now.
        steps = {{"firewall-cmd", "--permanent", "--add-port=" + rule},
                 {"firewall-cmd", "--add-port=" + rule}};
    } else {
        steps = {{"ufw", "allow", rule}};
    }
    for (auto& step : steps) {
        if (auto failed = run_elevated(deps, step, port, budget); !failed.empty()) {
            return error_answer(failed);
        }
    }
    slog::info(kTarget, "opened port {} in {}", rule, manager_name(*manager));
    return ok_answer(fmt::format("Port {} opened in {}", port, manager_name(*manager)));
}

}  // namespace quorvel::fax_sidecar
