#include "sidecar/sidecar_handle.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>

#include <fmt/format.h>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "auth/auth_state.h"
#include "common/log.h"
#include "sidecar/line_handler.h"
#include "sidecar/line_reader.h"
#include "sidecar/sidecar_locate.h"

namespace quorvel {

using namespace std::chrono;

// The child's pid and whether it has been reaped. Signals are sent only under `lock` while the
// child is unreaped, so a recycled pid can never be hit.
struct ProcessWatch {
    std::mutex lock;
    std::condition_variable cv;
    int pid = -1;
    bool ended = false;
    // The core itself is ending the sidecar: its output closing and its exit are expected then.
    std::atomic<bool> stopping{false};

    // For the paths with no child to reap: a failed pipe, spawn or wait. Without it shutdown()
    // would sit through both grace periods and then block for good in the wait that has no time
    // limit.
    void mark_ended() {
        {
            std::lock_guard guard(lock);
            ended = true;
        }
        cv.notify_all();
    }
    bool wait_ended(milliseconds timeout) {
        std::unique_lock guard(lock);
        return cv.wait_for(guard, timeout, [&] { return ended; });
    }
    void wait_ended() {
        std::unique_lock guard(lock);
        cv.wait(guard, [&] { return ended; });
    }
    void signal(int sig) {
        std::lock_guard guard(lock);
        // The pid is -1 until the child runs, and kill() with -1 would signal every process this
        // one may signal.
        if (!ended && pid > 0) ::kill(pid, sig);
    }
};

namespace {

// Used when the caller passes no app, so the stdout reader can emit events without testing for
// null.
class NullEvents final : public AppHandle {
  public:
    tl::expected<void, std::string> emit_json(std::string_view, std::string) override { return {}; }
};

using Started = tl::expected<ChildPipes, std::string>;

// Starts the child on this thread and stays with it until it has ended.
void watch_sidecar_exit(std::filesystem::path program, std::promise<Started> started,
                        std::shared_ptr<ProcessWatch> watch,
                        std::shared_ptr<SidecarChannel> channel) {
    auto child = spawn_piped_child(program, {});
    if (!child) {
        watch->mark_ended();
        started.set_value(tl::unexpected(child.error()));
        return;
    }
    const int pid = child->pid;
    {
        std::lock_guard guard(watch->lock);
        watch->pid = pid;
    }
    started.set_value(std::move(child->pipes));

    // Wait without reaping first, so the pid stays ours until `ended` is set under the lock.
    siginfo_t info{};
    int r;
    do {
        r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        const std::string err = os_error_text(errno);
        watch->mark_ended();
        log::error(kSidecarLogTarget, "sidecar wait error: {}", err);
        channel->set_exit_reason(fmt::format("wait error: {}", err));
        return;
    }
    int status = 0;
    {
        std::lock_guard guard(watch->lock);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        watch->ended = true;
    }
    watch->cv.notify_all();
    const std::string text = exit_status_text(status);
    const bool clean_stop = watch->stopping && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (clean_stop) {
        log::info(kSidecarLogTarget, "sidecar process wait() returned: {}", text);
    } else {
        log::warn(kSidecarLogTarget, "sidecar process wait() returned: {}", text);
    }
    channel->set_exit_reason(fmt::format("process wait: {}", text));
}

void read_sidecar_stdout(UniqueFd fd, int cancel_fd, std::shared_ptr<SidecarChannel> channel,
                         std::shared_ptr<AppHandle> app, StartHostCall start_host_call,
                         std::shared_ptr<const ProcessWatch> watch) {
    LineReader reader(fd.get(), cancel_fd);
    for (;;) {
        auto line = reader.next_content_line();
        if (!line) {
            log::error(kSidecarLogTarget, "sidecar stdout read error: {}", line.error());
            channel->set_exit_reason(fmt::format("stdout read error: {}", line.error()));
            // Waiting calls run into their own time-outs; new ones fail at once.
            return;
        }
        if (!*line) break;
        handle_sidecar_line(**line, *channel, *app, start_host_call);
    }
    if (watch->stopping) {
        log::info(kSidecarLogTarget, "sidecar stdout closed (EOF) — process exited");
    } else {
        log::warn(kSidecarLogTarget, "sidecar stdout closed (EOF) — process exited");
    }
    channel->set_exit_reason("stdout EOF");
    (void)app->emit_json("sidecar_exited", "null");
    channel->fail_all_pending("sidecar exited (stdout EOF)");
}

// Has to keep reading even though the text is only logged: a full stderr pipe would block the
// sidecar in its own writes.
void read_sidecar_stderr(UniqueFd fd, int cancel_fd) {
    LineReader reader(fd.get(), cancel_fd);
    for (;;) {
        auto line = reader.next_content_line();
        if (!line || !*line) return;
        log::warn(kSidecarLogTarget, "[sidecar stderr] {}", **line);
    }
}

// A thread cannot join itself, so if shutdown() runs on one of the handle's threads, that one is
// detached and left to finish alone.
void join_unless_self(std::thread& t) {
    if (!t.joinable()) return;
    if (t.get_id() == std::this_thread::get_id()) {
        t.detach();
    } else {
        t.join();
    }
}

}  // namespace

SidecarHandle::SidecarHandle(SidecarOptions options) : options_(std::move(options)) {}

SidecarHandle::~SidecarHandle() {
    shutdown();
}

bool SidecarHandle::is_ready() const {
    return channel_->is_ready();
}

void SidecarHandle::request_async(std::string_view method, Json params, milliseconds timeout,
                                  SidecarCallback done) {
    // Passing a reference is enough: the channel encodes the params before it returns.
    channel_->request(method, params, timeout, std::move(done));
}

void SidecarHandle::request_text_async(std::string_view method, Json params, milliseconds timeout,
                                       SidecarTextCallback done) {
    channel_->request_text(method, params, timeout, std::move(done));
}

std::optional<std::string> SidecarHandle::exit_reason() const {
    return channel_->exit_reason();
}

std::optional<std::string> SidecarHandle::wait_gone(milliseconds timeout) const {
    return channel_->wait_exit_reason(timeout);
}

int SidecarHandle::pid() const {
    std::lock_guard guard(watch_->lock);
    return watch_->pid;
}

void SidecarHandle::shutdown() {
    std::call_once(shutdown_once_, [this] {
        watch_->stopping = true;
        channel_->close_stdin();
        if (!watch_->wait_ended(options_.exit_grace)) {
            log::warn(kSidecarLogTarget,
                      "sidecar still running {} after its input closed; "
                      "sending SIGTERM",
                      duration_text(options_.exit_grace));
            watch_->signal(SIGTERM);
            if (!watch_->wait_ended(options_.term_grace)) {
                log::warn(kSidecarLogTarget, "sidecar ignored SIGTERM; sending SIGKILL");
                watch_->signal(SIGKILL);
                watch_->wait_ended();
            }
        }
        // The process is gone; a program it started may still hold its output pipes open.
        if (cancel_write_.valid()) {
            const char byte = 1;
            (void)!::write(cancel_write_.get(), &byte, 1);
        }
        join_unless_self(watcher_);
        join_unless_self(stdout_reader_);
        join_unless_self(stderr_reader_);
        if (host_pool_) host_pool_->join();
    });
}

tl::expected<std::shared_ptr<SidecarHandle>, SidecarError> start_sidecar(
    const std::filesystem::path& program, std::shared_ptr<AppHandle> app,
    std::shared_ptr<AppState> state, SidecarOptions options) {
    ignore_sigpipe();
    if (!app) app = std::make_shared<NullEvents>();
    if (!state) state = std::make_shared<AppState>();
    if (!state->auth) state->auth = std::make_shared<SharedAuthState>();

    std::shared_ptr<SidecarHandle> handle(new SidecarHandle(std::move(options)));
    handle->channel_ = std::make_shared<SidecarChannel>(UniqueFd(), handle->options_.write_timeout,
                                                        handle->options_.executor);
    handle->watch_ = std::make_shared<ProcessWatch>();
    int cancel[2];
    if (::pipe2(cancel, O_CLOEXEC) != 0) {
        handle->watch_->mark_ended();
        return tl::unexpected(SidecarError{SidecarError::Kind::Spawn, os_error_text(errno)});
    }
    handle->cancel_read_.reset(cancel[0]);
    handle->cancel_write_.reset(cancel[1]);

    std::promise<Started> started;
    auto started_future = started.get_future();
    handle->watcher_ = std::thread(watch_sidecar_exit, program, std::move(started), handle->watch_,
                                   handle->channel_);
    Started pipes = started_future.get();
    if (!pipes) return tl::unexpected(SidecarError{SidecarError::Kind::Spawn, pipes.error()});
    log::info(kSidecarLogTarget, "sidecar spawned, pid={}", handle->pid());

    handle->channel_->attach_stdin(std::move(pipes->stdin_fd));
    handle->host_pool_ = std::make_unique<asio::thread_pool>(
        std::max<std::size_t>(1, handle->options_.host_threads));

    StartHostCall start_host_call = [pool = handle->host_pool_.get(), channel = handle->channel_,
                                     state,
                                     refresh = handle->options_.refresh](SidecarRpcRequest call) {
        asio::post(*pool, [channel, state, refresh, call = std::move(call)] {
            handle_sidecar_rpc(call, *state, *channel, refresh);
        });
    };
    handle->stdout_reader_ =
        std::thread(read_sidecar_stdout, std::move(pipes->stdout_fd), handle->cancel_read_.get(),
                    handle->channel_, app, std::move(start_host_call), handle->watch_);
    handle->stderr_reader_ =
        std::thread(read_sidecar_stderr, std::move(pipes->stderr_fd), handle->cancel_read_.get());
    return handle;
}

tl::expected<std::shared_ptr<SidecarHandle>, SidecarError> spawn_sidecar(
    std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state, SidecarOptions options) {
    // Kept in a variable because a failed choice lists the same candidates in its error.
    const auto candidates = sidecar_candidates(current_sidecar_search());
    auto chosen = choose_sidecar(candidates);
    if (!chosen) {
        return tl::unexpected(
            SidecarError{SidecarError::Kind::NotFound, candidate_list_debug(candidates)});
    }
    log::info(kSidecarLogTarget, "sidecar path resolved: {}", chosen->string());
    return start_sidecar(*chosen, std::move(app), std::move(state), std::move(options));
}

}  // namespace quorvel
