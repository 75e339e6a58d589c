#include "app/core_links.h"

#include "common/log.h"
#include "config/config_store.h"

namespace quorvel {

namespace {
constexpr const char* kTarget = "quorvel";
}

std::shared_ptr<AppState> create_app_state() {
    // TODO(foundation): AppState::create() once it lands; until then the two stores alone.
    auto state = std::make_shared<AppState>();
    state->global = ConfigStore::load(global_config_path(), "Global");
    state->device = ConfigStore::load(device_config_path(), "Device");
    return state;
}

tl::expected<void, std::string> start_log() {
    return log::start(log::default_folder());
}

void flush_early_log() {
    log::flush_early();
}

std::shared_ptr<SidecarClient> start_sidecar_or_log(const std::shared_ptr<AppHandle>&,
                                                    const std::shared_ptr<AppState>&) {
    // TODO(sidecar bridge): spawn_sidecar(app, state) once it lands.
    log::error(kTarget, "failed to spawn sidecar: {}", "sidecar bridge not built in");
    return nullptr;
}

void attach_app_handle(const std::shared_ptr<AppState>&, const std::shared_ptr<AppHandle>&) {
    // TODO(foundation): HttpMiddleware::set_app_handle and the token cache's app_handle.
}

bool reauth_requested(int, char**) {
    return false;  // TODO(foundation): the re-authentication switch.
}

void clear_stored_credentials(AppState&) {}

void start_token_refresh_daemon(const std::shared_ptr<AppState>&) {
    // TODO(session): token_refresh_daemon.
}

bool close_to_tray_enabled() {
    return false;  // TODO(foundation): the CLOSE_TO_TRAY flag.
}

bool dispatch_app_command(const std::string&, Json, const CommandContext&, const ReplyPtr&) {
    return false;  // TODO(foundation): CommandDispatcher::dispatch.
}

}  // namespace quorvel
