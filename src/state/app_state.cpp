/*
 * Builds the shared state in dependency order: both stores, then the token cache filled from the
 * global store, then the HTTP layer on top of that cache. The HTTP layer and the state hold the
 * same auth object, so a token changed through one is seen by the other.
 */
#include "state/app_state.h"

#include <cstdio>
#include <cstdlib>

#include "auth/auth_state.h"
#include "auth/session_http.h"
#include "common/log.h"
#include "config/config_paths.h"
#include "config/config_store.h"
#include "platform/data_protection.h"

namespace quorvel {

std::shared_ptr<AppState> AppState::from_stores(std::shared_ptr<ConfigStore> global,
                                                std::shared_ptr<ConfigStore> device) {
    auto state = std::make_shared<AppState>();
    state->global = std::move(global);
    state->device = std::move(device);
    state->auth = std::make_shared<SharedAuthState>();
    state->auth->state = load_auth_state(*state->global);
    auto http = create_session_http(state->auth, state->global);
    if (!http) {
        // Nothing of the application works without it; there is no window yet to tell the user.
        log::error("quorvel", "HttpMiddleware build failed at startup: {}", http.error());
        std::fprintf(stderr, "HttpMiddleware build failed at startup: %s\n", http.error().c_str());
        // Does not return, so the dereference of http below is reached only with a value.
        std::exit(101);
    }
    state->http = std::move(*http);
    return state;
}

std::shared_ptr<AppState> AppState::create() {
    // Global first, then Device.
    auto global = ConfigStore::load(global_config_path(), "Global");
    // The key path is derived from the global store's own path, so that store has to be loaded
    // first.
    set_machine_key_path(machine_key_beside(global->path()));
    auto device = ConfigStore::load(device_config_path(), "Device");
    return from_stores(std::move(global), std::move(device));
}

}  // namespace quorvel
