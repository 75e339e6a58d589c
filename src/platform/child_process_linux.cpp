/*
 * Starts a program on three pipes, feeds its standard input under a deadline and puts its end into
 * words. spawn_piped_child forks and then waits on a fourth pipe: an errno arriving there means
 * the setup or the exec failed, while a successful exec closes it with nothing written. The
 * child's half, exec_child, runs between fork and exec. The stdin end handed back is non-blocking,
 * which write_all_until needs to keep its deadline. Descriptors sit in UniqueFd throughout, so an
 * early return closes those already opened.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <mutex>

#include <fmt/format.h>

#include "platform/child_process.h"

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace quorvel {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

std::string os_error_text(int err) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not live in buf.
    const char* text = strerror_r(err, buf, sizeof buf);
    return fmt::format("{} (os error {})", text, err);
}

void ignore_sigpipe() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_handler = SIG_IGN;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGPIPE, &sa, nullptr);
    });
}

namespace {

struct PipePair {
    UniqueFd read;
    UniqueFd write;
};

tl::expected<PipePair, std::string> make_pipe() {
    int fds[2];
    // The flag is set as the pipe is created, leaving no moment in which another thread's fork and
    // exec could inherit the ends. The copies dup2 makes in the child do not carry it, so the
    // standard streams survive exec.
    if (::pipe2(fds, O_CLOEXEC) != 0) return tl::unexpected(os_error_text(errno));
    return PipePair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Only async-signal-safe calls from here on: the parent may have other threads.
[[noreturn]] void exec_child(const char* program, char* const argv[], int in_fd, int out_fd,
                             int err_fd, int report_fd, pid_t parent) {
    // An int is far smaller than PIPE_BUF, so the write is not split: the parent reads a whole
    // errno or nothing.
    auto fail = [report_fd](int err) {
        // Reports errno to the parent and ends the child.
        while (::write(report_fd, &err, sizeof err) < 0 && errno == EINTR) {
        }
        ::_exit(127);
    };
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) fail(errno);
    // The parent may have died before the request above took effect.
    if (::getppid() != parent) ::_exit(127);

    // The signal mask and ignored signals both survive exec, so what is set here is what the
    // program starts with.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGPIPE, &sa, nullptr);

    if (::dup2(in_fd, STDIN_FILENO) < 0 || ::dup2(out_fd, STDOUT_FILENO) < 0 ||
        ::dup2(err_fd, STDERR_FILENO) < 0) {
        fail(errno);
    }
    // Descriptors the rest of the core opened without O_CLOEXEC must not leak into the child.
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv(program, argv);
    // execv returns only on failure. The call above marked descriptors close-on-exec rather than
    // closing them, so report_fd can still carry the error.
    fail(errno);
    ::_exit(127);
}

}  // namespace

tl::expected<SpawnedChild, std::string> spawn_piped_child(const std::filesystem::path& program,
                                                          const std::vector<std::string>& args) {
    auto in = make_pipe();
    if (!in) return tl::unexpected(in.error());
    auto out = make_pipe();
    if (!out) return tl::unexpected(out.error());
    auto err = make_pipe();
    if (!err) return tl::unexpected(err.error());
    auto report = make_pipe();
    if (!report) return tl::unexpected(report.error());

    // The argument list is built before the fork because allocating memory in the child is not
    // async-signal-safe. argv points into argv_text, which must not change from here on.
    std::string program_text = program.string();
    std::vector<std::string> argv_text;
    argv_text.push_back(program_text);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Read before the fork: a child asking for its parent later could already see the process that
    // adopted it.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return tl::unexpected(os_error_text(errno));
    if (pid == 0) {
        exec_child(program_text.c_str(), argv.data(), in->read.get(), out->write.get(),
                   err->write.get(), report->write.get(), parent);
    }

    // Our copies of the child's ends go, so end of file and broken pipe mean the child's side.
    in->read.reset();
    out->write.reset();
    err->write.reset();
    // While this end stays open the read below cannot see end of file, and a successful start
    // would block forever.
    report->write.reset();

    int child_errno = 0;
    ssize_t n;
    do {
        n = ::read(report->read.get(), &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
        // The failed child has exited or is about to, and collecting it here keeps it from staying
        // a zombie.
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return tl::unexpected(os_error_text(child_errno));
    }

    // The flag applies to our end of the pipe alone; the child's standard input stays blocking.
    const int flags = ::fcntl(in->write.get(), F_GETFL);
    ::fcntl(in->write.get(), F_SETFL, flags | O_NONBLOCK);

    SpawnedChild child;
    child.pid = pid;
    child.pipes.stdin_fd = std::move(in->write);
    child.pipes.stdout_fd = std::move(out->read);
    child.pipes.stderr_fd = std::move(err->read);
    return child;
}

std::string exit_status_text(int wait_status) {
    // On Linux a raw status of 0x100 gives "exit code: 1", and 0x89, signal 9 plus the 0x80 core
    // flag, gives "signal: 9 (SIGKILL) (core dumped)".
    if (WIFEXITED(wait_status)) {
        return fmt::format("exit code: {}", WEXITSTATUS(wait_status));
    }
    if (WIFSIGNALED(wait_status)) {
        const int sig = WTERMSIG(wait_status);
        // Null for a signal without an abbreviation, such as a real-time one, which is then shown
        // by number alone.
        const char* abbrev = ::sigabbrev_np(sig);
        std::string text = abbrev != nullptr ? fmt::format("signal: {} (SIG{})", sig, abbrev)
                                             : fmt::format("signal: {}", sig);
        if (WCOREDUMP(wait_status)) text += " (core dumped)";
        return text;
    }
    return fmt::format("unrecognised wait status: {:#x}", wait_status);
}

tl::expected<void, WriteFailure> write_all_until(int fd, std::string_view data,
                                                 std::chrono::steady_clock::time_point deadline,
                                                 std::string_view timeout_text) {
    std::size_t written = 0;
    // Captures the count by reference, so the failure reports what had gone out by then.
    auto fail = [&](std::string text) {
        return tl::unexpected(WriteFailure{std::move(text), written});
    };
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) return fail("failed to write whole buffer");
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(os_error_text(errno));

        // The deadline is looked at only when the pipe is full, so data that fits is written even
        // after it has passed.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return fail(std::string(timeout_text));
        pollfd p{fd, POLLOUT, 0};
        // The cast above drops the fraction, so one is added to avoid waking early: 2.7 ms left
        // counts as 2 and polls for 3. Waits beyond 60000 ms are taken in slices by the loop,
        // which also keeps the value within an int.
        const auto wait_ms = std::min<long long>(left.count() + 1, 60000);
        if (::poll(&p, 1, static_cast<int>(wait_ms)) < 0 && errno != EINTR) {
            return fail(os_error_text(errno));
        }
        // POLLERR/POLLHUP: the next write reports EPIPE.
    }
    return {};
}

}  // namespace quorvel
