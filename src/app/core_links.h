#pragma once
// The start-up's calls into the rest of the core, gathered in one place so the shell's own code
// reads as the start-up sequence and nothing else.
#include <memory>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <tl/expected.hpp>

#include "commands/command_table.h"
#include "webview/bridge_router.h"

namespace quorvel {

// Both configuration stores, the token cache and the HTTP layer.
std::shared_ptr<AppState> create_app_state();

// The log file in the per-application log folder plus standard output.
tl::expected<void, std::string> start_log();
// Writes the records kept from before the log started, right after the banner.
void flush_early_log();

class AppCommands;

// The fax sidecar, or null (after logging why) when it cannot be started. Its answers finish
// their commands on the commands' task pool.
std::shared_ptr<SidecarClient> start_sidecar_or_log(const std::shared_ptr<AppHandle>& app,
                                                    const std::shared_ptr<AppState>& state,
                                                    const AppCommands& commands);
// Closes the sidecar's input, waits for it to leave, then terminates it.
void stop_sidecar(const std::shared_ptr<SidecarClient>& sidecar);

// Hands the application handle to the HTTP layer and the token cache.
void attach_app_handle(const std::shared_ptr<AppState>& state,
                       const std::shared_ptr<AppHandle>& app);

// The re-authentication switch (command line or FAX_REAUTH) and the credential reset it asks.
bool reauth_switch_set(const std::vector<std::string>& args);
void clear_stored_credentials(AppState& state);

void start_token_refresh_daemon(const std::shared_ptr<AppState>& state);

// The in-memory close-to-tray flag the window's close handler reads.
bool close_to_tray_enabled();

// The application's own commands: the command dispatch with the core's thread pool.
class AppCommands {
  public:
    explicit AppCommands(std::shared_ptr<AppState> state);
    ~AppCommands();
    void set_app(std::shared_ptr<AppHandle> app);
    void set_sidecar(std::shared_ptr<SidecarClient> sidecar);
    // False for an unknown name.
    bool dispatch(const std::string& name, Json args, const ReplyPtr& reply);
    // The pool that finishes commands (and runs the sidecar's reply callbacks and timers).
    asio::any_io_executor task_executor() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel
