#pragma once
// A child program with its three standard streams piped to us.
//
// The child is started with fork/exec (no shell) and an error pipe, so a failed exec is reported
// to the caller instead of surfacing later as an odd exit status. Before exec the child asks the
// kernel for SIGTERM when the thread that started it ends, resets its signal mask and ignores
// SIGPIPE, so a closed pipe shows up as a write error on both sides rather than killing anyone.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace quorvel {

// An owned file descriptor, closed on destruction.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

// "Broken pipe (os error 32)": the operating system's text with its error number.
std::string os_error_text(int err);

struct ChildPipes {
    UniqueFd stdin_fd;   // our write end; non-blocking, so writes can honour a deadline
    UniqueFd stdout_fd;  // our read end (blocking)
    UniqueFd stderr_fd;  // our read end (blocking)
};

struct SpawnedChild {
    int pid = -1;
    ChildPipes pipes;
};

// Starts `program` with `args` (argv[1..]) and the current environment and working directory.
// The error is the operating system's text (os_error_text) of the fork, pipe or exec failure.
// The child receives SIGTERM when the calling thread ends, so call it from a thread that lives
// as long as the child should.
tl::expected<SpawnedChild, std::string> spawn_piped_child(const std::filesystem::path& program,
                                                          const std::vector<std::string>& args);

// How a child ended, as the log and the exit reason show it: "exit code: 1" or
// "signal: 9 (SIGKILL)".
std::string exit_status_text(int wait_status);

struct WriteFailure {
    std::string text;         // os_error_text, or the caller's time-out text
    std::size_t written = 0;  // bytes that went out before the failure
};

// Writes all of `data` to a non-blocking descriptor, waiting at most until `deadline` for room,
// so a reader that stops reading cannot hold the writer forever.
tl::expected<void, WriteFailure> write_all_until(int fd, std::string_view data,
                                                 std::chrono::steady_clock::time_point deadline,
                                                 std::string_view timeout_text);

// Makes a write to a closed pipe fail with EPIPE instead of killing the process. Idempotent.
void ignore_sigpipe();

}  // namespace quorvel
