#include "app/core_links.h"

#include <mutex>

#include <asio/thread_pool.hpp>

#include "auth/auth_state.h"
#include "auth/token_refresh_daemon.h"
#include "commands/dispatcher.h"
#include "commands/window_commands.h"
#include "common/log.h"
#include "config/config_store.h"
#include "http/http_middleware.h"
#include "platform/known_folders.h"
#include "sidecar/sidecar_handle.h"
#include "state/reauth.h"

namespace quorvel {

namespace {
constexpr const char* kTarget = "quorvel";
}

std::shared_ptr<AppState> create_app_state() {
    return AppState::create();
}

tl::expected<void, std::string> start_log() {
    return log::start(log::default_folder());
}

void flush_early_log() {
    log::flush_early();
}

std::shared_ptr<SidecarClient> start_sidecar_or_log(const std::shared_ptr<AppHandle>& app,
                                                    const std::shared_ptr<AppState>& state,
                                                    const AppCommands& commands) {
    SidecarOptions options;
    options.executor = commands.task_executor();
    auto handle = spawn_sidecar(app, state, std::move(options));
    if (!handle) {
        log::error(kTarget, "failed to spawn sidecar: {}", sidecar_error_message(handle.error()));
        return nullptr;
    }
    return *handle;
}

void stop_sidecar(const std::shared_ptr<SidecarClient>& sidecar) {
    // Stop it here rather than whenever the last reference happens to go: a task still holding
    // the handle must not turn the graceful stop into the parent-death signal.
    if (auto* handle = dynamic_cast<SidecarHandle*>(sidecar.get())) handle->shutdown();
}

void attach_app_handle(const std::shared_ptr<AppState>& state,
                       const std::shared_ptr<AppHandle>& app) {
    if (state->http) state->http->set_app_handle(app);
    if (state->auth) {
        std::unique_lock hold(state->auth->lock);
        state->auth->state.app_handle = app;
    }
}

bool reauth_switch_set(const std::vector<std::string>& args) {
    return reauth_requested(args, [](const char* name) { return env_text(name); });
}

void clear_stored_credentials(AppState& state) {
    apply_reauth(state);
}

void start_token_refresh_daemon(const std::shared_ptr<AppState>& state) {
    if (!state) return;
    spawn_token_refresh_daemon(TokenRefreshDaemonState{state->auth, state->global, state->http});
}

bool close_to_tray_enabled() {
    return close_to_tray();
}

namespace {
// Commands and their continuations never wait, so a few threads carry any number in flight.
constexpr std::size_t kTaskThreads = 4;
// Concurrent libcurl transfers and upload reads; more queue behind them.
constexpr std::size_t kBlockingThreads = 8;
}  // namespace

struct AppCommands::Impl {
    // Never joined: a transfer still waiting on the network must not hold up the exit.
    TaskPools pools;
    std::unique_ptr<CommandDispatcher> dispatcher;
};

AppCommands::AppCommands(std::shared_ptr<AppState> state) : impl_(std::make_unique<Impl>()) {
    impl_->pools = TaskPools::create(kTaskThreads, kBlockingThreads);
    impl_->dispatcher = std::make_unique<CommandDispatcher>(
        CommandContext{std::move(state), nullptr, nullptr}, impl_->pools);
}

AppCommands::~AppCommands() {
    // Queued commands are dropped; running ones end with the process, their answers unsent.
    for (auto* pool : {&impl_->pools.tasks, &impl_->pools.blocking}) {
        (*pool)->stop();
        new std::shared_ptr<asio::thread_pool>(std::move(*pool));
    }
}

asio::any_io_executor AppCommands::task_executor() const {
    return impl_->pools.tasks->get_executor();
}

void AppCommands::set_app(std::shared_ptr<AppHandle> app) {
    impl_->dispatcher->set_app(std::move(app));
}

void AppCommands::set_sidecar(std::shared_ptr<SidecarClient> sidecar) {
    impl_->dispatcher->set_sidecar(std::move(sidecar));
}

bool AppCommands::dispatch(const std::string& name, Json args, const ReplyPtr& reply) {
    return impl_->dispatcher->dispatch(name, std::move(args), [reply](CommandAnswer answer) {
        if (answer) {
            reply->resolve_json(std::move(*answer));
        } else {
            reply->reject(std::move(answer.error()));
        }
    });
}

}  // namespace quorvel
