#pragma once
// The LibertyRx listener's port in the system's firewall. Linux has no one firewall: when a
// firewall manager is active (firewalld, else ufw) the port is opened through it, asking for
// administrator rights through the system's own prompt (pkexec); with none active nothing
// blocks the port and no rule is needed. The programs run behind `ProgramRunner`, so tests
// stand in for them.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "platform/run_program.h"

namespace quorvel::fax_sidecar {

using platform::ProgramRun;

using ProgramRunner =
    std::function<ProgramRun(const std::vector<std::string>& argv, std::chrono::seconds timeout)>;

// The full path of the program `name`: the first regular, runnable file of that name in
// `first_dirs`, then in the folders of `path` (a PATH text); nothing when there is none.
std::optional<std::filesystem::path> find_program(
    std::string_view name, const std::vector<std::filesystem::path>& first_dirs,
    std::string_view path);

// The administrators' folders, searched before the PATH: the managers' programs live there, and
// a normal user's PATH on Debian does not name them.
inline const std::vector<std::filesystem::path> kAdminProgramDirs = {"/usr/local/sbin", "/usr/sbin",
                                                                     "/sbin"};

struct FirewallDeps {
    ProgramRunner run = [](const std::vector<std::string>& argv, std::chrono::seconds timeout) {
        return platform::run_program(argv, timeout);
    };
    // Every program runs by its full path: pkexec looks nothing up on the user's PATH.
    std::function<std::optional<std::filesystem::path>(std::string_view name)> locate =
        [](std::string_view name) {
            const char* path = std::getenv("PATH");
            return find_program(name, kAdminProgramDirs, path != nullptr ? path : "");
        };
    std::filesystem::path ufw_conf = "/etc/ufw/ufw.conf";  // "ENABLED=yes" once ufw is enabled
    std::shared_ptr<const Clock> clock = SystemClock::shared();  // the page's wait runs on it
};

enum class FirewallManager { None, Firewalld, Ufw };

FirewallManager active_firewall(const FirewallDeps& deps);

// {ok, elevation_required, message} or {ok: false, elevation_required: false, error}.
// Ensuring only looks: a rule still to be added needs administrator rights.
Json ensure_firewall_rule(const FirewallDeps& deps, std::int64_t port);
// Adds the rule with administrator rights, asking for them first.
Json elevate_firewall_rule(const FirewallDeps& deps, std::int64_t port);

}  // namespace quorvel::fax_sidecar
