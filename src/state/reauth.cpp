/*
 * Decides from the arguments and environment whether stored credentials are to be dropped, and
 * drops them in two steps: first the cache in memory, under its write lock, then the global store
 * on disk. The cache has to be loaded already, since loading it afterwards from an unsaved store
 * would bring the old values back.
 */
#include "state/reauth.h"

#include <mutex>

#include "auth/auth_state.h"
#include "common/log.h"
#include "config/config_store.h"
#include "state/app_state.h"

namespace quorvel {

namespace {

// The switch belongs to the start-up, so its records carry the application's top module.
constexpr std::string_view kTarget = "quorvel";

// Folds only A to Z, so the result does not depend on the locale: "TRUE" and "True" match "true",
// while "true " fails on length.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

bool reauth_requested(const std::vector<std::string>& args, const EnvGetter& env) {
    for (const auto& a : args) {
        if (a == "--reauth") return true;
    }
    const auto v = env("FAX_REAUTH");
    return v && (*v == "1" || ascii_iequals(*v, "true"));
}

void apply_reauth(AppState& state) {
    log::warn(kTarget, "--reauth flag detected; clearing stored credentials");
    {
        std::unique_lock guard(state.auth->lock);
        AuthState& s = state.auth->state;
        s.fax_user.reset();
        s.authentication_token.reset();
        s.jwt_token.reset();
        s.bearer_token.reset();
        s.bearer_token_expires_at.reset();
        s.bearer_token_retrieved.reset();
        s.validation_status = false;
        // Done under the same lock, so no reader sees cleared tokens beside the old lifecycle.
        transition_lifecycle(*state.auth, LifecycleUninitialized{}, "--reauth flag");
    }
    // The cache lock is released by now, so readers of the cache do not wait for the disk write.
    ConfigStore& global = *state.global;
    global.set("Token", "jwt_token", nullptr);
    global.set("Token", "bearer_token", nullptr);
    global.set("Token", "bearer_token_expires_at", nullptr);
    global.set("Token", "bearer_token_retrieved", nullptr);
    global.set("Account", "authentication_token", nullptr);
    global.set("Account", "validation_status", false);
    // On failure the cache stays cleared for this run, but the file may still hold the old values.
    if (auto saved = global.save(); !saved) {
        log::error(kTarget, "--reauth: failed to persist cleared config: {}",
                   config_error_message(saved.error()));
    }
}

}  // namespace quorvel
