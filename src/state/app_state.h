#pragma once
// The one piece of shared state that every command and background task reaches.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/host_name.h"

namespace quorvel {

class ConfigStore;
struct SharedAuthState;
class HttpMiddleware;

struct AppState {
    std::shared_ptr<ConfigStore> global;  // installation-wide "Global" store
    std::shared_ptr<ConfigStore> device;  // per-user "Device" store
    std::shared_ptr<SharedAuthState> auth;
    std::shared_ptr<HttpMiddleware> http;
    // The machine's host name; tests stand in for workstations of other names here.
    std::function<std::optional<std::string>()> host_name = machine_host_name;

    // Loads both stores, fills the token cache and builds the HTTP layer. Fails only fatally.
    static std::shared_ptr<AppState> create();

    // The same from stores already loaded (tests, and the sidecar's own tools).
    static std::shared_ptr<AppState> from_stores(std::shared_ptr<ConfigStore> global,
                                                 std::shared_ptr<ConfigStore> device);
};

}  // namespace quorvel
