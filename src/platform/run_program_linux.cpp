/*
 * Spawns a program with both output streams on one pipe, reads that pipe until it closes or the
 * time-out passes, then reaps the child. The parent must close its own write end after the spawn,
 * or the read loop would never see end of file. Start failures return early, with the reason as
 * output.
 */
#include "platform/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace quorvel::platform {

namespace {
constexpr std::size_t kKeptOutput = 64 * 1024;
}

ProgramRun run_program(const std::vector<std::string>& argv,
                       std::optional<std::chrono::seconds> timeout) {
    ProgramRun out;
    int pipe_fds[2];
    if (argv.empty()) {
        out.spawn_failed = true;
        out.output = "no program to run";
        return out;
    }
    // Close-on-exec keeps the pipe's own descriptors out of the started program; the dup2 copies
    // on 1 and 2 do not inherit the flag.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        out.spawn_failed = true;
        out.output = std::strerror(errno);
        return out;
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (rc != 0) {
        ::close(pipe_fds[0]);
        out.spawn_failed = true;
        out.output = std::strerror(rc);
        return out;
    }
    const auto deadline = timeout ? std::chrono::steady_clock::now() + *timeout
                                  : std::chrono::steady_clock::time_point::max();
    char chunk[4096];
    for (;;) {
        int wait_ms = -1;
        if (timeout) {
            // Recomputed each round, so arriving output and interrupted waits do not extend the
            // deadline.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                out.timed_out = true;
                ::kill(pid, SIGTERM);
                break;
            }
            wait_ms = static_cast<int>(left.count());
        }
        pollfd p{pipe_fds[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, wait_ms);
        if (ready <= 0) continue;  // interrupted, or the time-out: checked above
        const ssize_t n = ::read(pipe_fds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.output.append(chunk, static_cast<std::size_t>(n));
        // Trimming waits until more than 128 KiB have gathered, then keeps the last 64 KiB, so the
        // buffer is not shifted on every read.
        if (out.output.size() > 2 * kKeptOutput)
            out.output.erase(0, out.output.size() - kKeptOutput);
    }
    ::close(pipe_fds[0]);
    if (out.output.size() > kKeptOutput) out.output.erase(0, out.output.size() - kKeptOutput);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // exit_code stays -1 and term_signal 0 here, even when SIGTERM is what ended the program.
    if (out.timed_out) return out;
    if (WIFEXITED(status)) out.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) out.term_signal = WTERMSIG(status);
    return out;
}

}  // namespace quorvel::platform
