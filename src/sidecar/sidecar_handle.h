#pragma once
// The running fax sidecar as the core holds it: started once at set-up, watched by three
// threads (process watcher, stdout reader, stderr reader), never restarted.
//
// The handle does not own the child: the watcher thread starts it (so the child's parent-death
// signal is tied to a thread that lives exactly as long as the child) and reaps it. At shutdown
// the handle closes the sidecar's stdin, gives it a grace period to finish, then sends SIGTERM
// and, if it still runs, SIGKILL.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <tl/expected.hpp>

#include "common/app_handle.h"
#include "sidecar/host_answers.h"
#include "sidecar/sidecar_channel.h"
#include "sidecar/sidecar_client.h"
#include "state/app_state.h"

#include <asio/any_io_executor.hpp>

namespace asio {
class thread_pool;
}

namespace quorvel {

struct SidecarOptions {
    // How long one line may take to go into the sidecar's stdin before the write fails.
    std::chrono::milliseconds write_timeout{10000};
    // At shutdown: after closing stdin, then after SIGTERM.
    std::chrono::milliseconds exit_grace{2000};
    std::chrono::milliseconds term_grace{2000};
    // Threads that answer the sidecar's own calls (a refresh can take a while).
    std::size_t host_threads = 4;
    // Replaces the account session's refresh behind auth.request_refresh (tests).
    HostRefresh refresh;
    // Runs the callers' callbacks and the time-out timers (the core's task pool); empty: a
    // thread of the handle's own.
    asio::any_io_executor executor;
};

struct ProcessWatch;

class SidecarHandle final : public SidecarClient {
  public:
    ~SidecarHandle() override;
    SidecarHandle(const SidecarHandle&) = delete;
    SidecarHandle& operator=(const SidecarHandle&) = delete;

    bool is_ready() const override;
    void request_async(std::string_view method, Json params, std::chrono::milliseconds timeout,
                       SidecarCallback done) override;
    void request_text_async(std::string_view method, Json params, std::chrono::milliseconds timeout,
                            SidecarTextCallback done) override;

    // Why the sidecar is gone; empty while it runs.
    std::optional<std::string> exit_reason() const;
    // Blocks until the sidecar is gone or `timeout` passes.
    std::optional<std::string> wait_gone(std::chrono::milliseconds timeout) const;
    int pid() const;

    // Closes stdin, waits exit_grace, then SIGTERM, term_grace, SIGKILL; joins the threads.
    // Runs once; the destructor calls it too. The application calls it at exit: the readers
    // hold the application handle, so a handle kept alive through it is never destroyed first.
    void shutdown();

  private:
    friend tl::expected<std::shared_ptr<SidecarHandle>, SidecarError> start_sidecar(
        const std::filesystem::path&, std::shared_ptr<AppHandle>, std::shared_ptr<AppState>,
        SidecarOptions);
    explicit SidecarHandle(SidecarOptions options);

    SidecarOptions options_;
    std::shared_ptr<SidecarChannel> channel_;
    std::shared_ptr<ProcessWatch> watch_;
    std::unique_ptr<asio::thread_pool> host_pool_;
    UniqueFd cancel_read_;
    UniqueFd cancel_write_;
    std::thread watcher_;
    std::thread stdout_reader_;
    std::thread stderr_reader_;
    std::once_flag shutdown_once_;
};

// Finds the sidecar (FAX_SIDECAR_PATH first, then beside the executable, then the development
// tree) and starts it. `state` answers the sidecar's auth.* calls; `app` receives its events.
tl::expected<std::shared_ptr<SidecarHandle>, SidecarError> spawn_sidecar(
    std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state, SidecarOptions options = {});

// Starts the sidecar at `program` (no arguments, the core's environment and directory).
tl::expected<std::shared_ptr<SidecarHandle>, SidecarError> start_sidecar(
    const std::filesystem::path& program, std::shared_ptr<AppHandle> app,
    std::shared_ptr<AppState> state, SidecarOptions options = {});

}  // namespace quorvel
