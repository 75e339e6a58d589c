#include "system/firewall.h"

#include <unistd.h>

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

// How one elevated command ended.
struct Elevated {
    enum Kind { Done, TimedOut, Dismissed, NotGranted, NoPkexec, NoProgram, Failed } kind = Done;
    std::string program;  // the manager's program, by name
    std::string output;   // its first line of output
};

// One elevated command, `argv[0]` a program's name.
Elevated run_elevated(const FirewallDeps& deps, std::vector<std::string> argv,
                      const CallBudget& budget) {
    Elevated e{Elevated::Done, argv[0], {}};
    const auto pkexec = deps.locate("pkexec");
    if (!pkexec) return {Elevated::NoPkexec, argv[0], {}};
    const auto program = deps.locate(argv[0]);
    if (!program) return {Elevated::NoProgram, argv[0], {}};
    const auto left = budget.next(kElevatedTimeout);
    if (!left || *left < std::chrono::seconds(1)) return {Elevated::TimedOut, argv[0], {}};
    const auto wait = std::chrono::floor<std::chrono::seconds>(*left);
    argv[0] = program->string();
    argv.insert(argv.begin(), pkexec->string());
    const ProgramRun r = deps.run(argv, wait);
    if (r.exit_code == 0) return e;
    e.output = first_line(r.output);
    slog::warn(kTarget, "{} ended with {}: {}", fmt::join(argv, " "), r.exit_code, e.output);
    if (r.timed_out) {
        e.kind = Elevated::TimedOut;
    } else if (r.exit_code == -1) {
        e.kind = Elevated::NoPkexec;
    } else if (r.exit_code == 126) {
        e.kind = Elevated::Dismissed;
    } else if (r.exit_code == 127) {
        e.kind = Elevated::NotGranted;
    } else {
        e.kind = Elevated::Failed;
    }
    return e;
}

// Why the firewall was left as it was, in the user's words.
std::string unchanged_text(const Elevated& e, std::int64_t port) {
    switch (e.kind) {
        case Elevated::TimedOut:
            return "The administrator prompt was not answered in time; the firewall was not "
                   "changed.";
        case Elevated::Dismissed:
            return "The administrator prompt was dismissed; the firewall was not changed.";
        case Elevated::NotGranted:
            return fmt::format(
                "Administrator rights were not granted; the firewall was not changed. {}",
                e.output);
        case Elevated::NoPkexec:
            return fmt::format(
                "Administrator rights cannot be asked for here (pkexec is not installed); allow "
                "incoming TCP port {} in the firewall by hand.",
                port);
        case Elevated::NoProgram:
            return fmt::format(
                "{} was not found on this computer; allow incoming TCP port {} in the firewall "
                "by hand.",
                e.program, port);
        case Elevated::Done:
        case Elevated::Failed:
            break;
    }
    return fmt::format("{} failed: {}", e.program, e.output);
}

// The kept rule is in, the running one is not: the port opens with the next reload.
std::string kept_only_text(const Elevated& e, std::int64_t port) {
    std::string why;
    switch (e.kind) {
        case Elevated::TimedOut:
            why = "the second administrator prompt was not answered in time";
            break;
        case Elevated::Dismissed:
            why = "the second administrator prompt was dismissed";
            break;
        case Elevated::NotGranted:
            why = "administrator rights were not granted the second time";
            break;
        default:
            why = fmt::format("{} failed: {}", e.program, e.output);
    }
    return fmt::format(
        "Port {} was added to firewalld's permanent rules but is not open yet ({}); it opens "
        "once the firewall is reloaded or the computer restarts.",
        port, why);
}

}  // namespace

std::optional<std::filesystem::path> find_program(
    std::string_view name, const std::vector<std::filesystem::path>& first_dirs,
    std::string_view path) {
    const auto runnable =
        [&](const std::filesystem::path& dir) -> std::optional<std::filesystem::path> {
        if (dir.empty() || !dir.is_absolute()) return std::nullopt;
        std::filesystem::path candidate = dir / name;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(candidate, ec)) return std::nullopt;
        if (::access(candidate.c_str(), X_OK) != 0) return std::nullopt;
        return candidate;
    };
    for (const auto& dir : first_dirs) {
        if (auto found = runnable(dir)) return found;
    }
    while (!path.empty()) {
        const std::size_t colon = path.find(':');
        const std::string_view dir = path.substr(0, colon);
        path.remove_prefix(colon == std::string_view::npos ? path.size() : colon + 1);
        if (auto found = runnable(std::filesystem::path(dir))) return found;
    }
    return std::nullopt;
}

namespace {

// One look that needs no rights; a program that is not there answers as one that failed.
ProgramRun query(const FirewallDeps& deps, std::vector<std::string> argv) {
    const auto program = deps.locate(argv[0]);
    if (!program) return ProgramRun{-1, argv[0] + ": not found"};
    argv[0] = program->string();
    return deps.run(argv, kQueryTimeout);
}

}  // namespace

FirewallManager active_firewall(const FirewallDeps& deps) {
    const ProgramRun state = query(deps, {"firewall-cmd", "--state"});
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

Json ensure_firewall_rule(const FirewallDeps& deps, std::int64_t port) {
    const auto manager = manager_for(deps, port);
    if (!manager) return manager.error();
    if (*manager == FirewallManager::Firewalld) {
        const ProgramRun q =
            query(deps, {"firewall-cmd", fmt::format("--query-port={}/tcp", port)});
        if (q.exit_code == 0) return ok_answer(fmt::format("Port {} is open in firewalld", port));
    }
    // ufw shows its rules only to an administrator: adding one asks for the rights anyway.
    return Json{{"ok", false}, {"elevation_required", true}};
}

Json elevate_firewall_rule(const FirewallDeps& deps, std::int64_t port) {
    const CallBudget budget(*deps.clock, page_call_timeout("elevate_firewall_rule") - kAnswerSlack);
    const auto manager = manager_for(deps, port);
    if (!manager) return manager.error();
    const std::string rule = fmt::format("{}/tcp", port);
    std::vector<std::vector<std::string>> steps;
    if (*manager == FirewallManager::Firewalld) {
        // Kept across restarts, and in force now.
        steps = {{"firewall-cmd", "--permanent", "--add-port=" + rule},
                 {"firewall-cmd", "--add-port=" + rule}};
    } else {
        steps = {{"ufw", "allow", rule}};
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Elevated e = run_elevated(deps, steps[i], budget);
        if (e.kind == Elevated::Done) continue;
        return error_answer(i == 0 ? unchanged_text(e, port) : kept_only_text(e, port));
    }
    slog::info(kTarget, "opened port {} in {}", rule, manager_name(*manager));
    return ok_answer(fmt::format("Port {} opened in {}", port, manager_name(*manager)));
}

}  // namespace quorvel::fax_sidecar
