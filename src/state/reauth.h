#pragma once
// The re-authentication switch: "--reauth" on the command line, or FAX_REAUTH=1/true, makes the
// start forget the stored credentials so the user connects the workstation afresh.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

struct AppState;

using EnvGetter = std::function<std::optional<std::string>(const char*)>;

// True when an argument (the program path included) is exactly "--reauth", or else when
// FAX_REAUTH holds "1" or "true" in any ASCII letter case.
bool reauth_requested(const std::vector<std::string>& args, const EnvGetter& env);

// Clears the cached credentials (lifecycle to uninitialized, reason "--reauth flag"), writes nulls
// for them into the "Global" store and saves it; a failed save is logged and the start goes on.
void apply_reauth(AppState& state);

}  // namespace quorvel
