/*
 * Runs the real sidecar as a child process and exchanges one JSON object per line with it over
 * pipes. The constructor spawns it and starts a reader thread, which stores each output line and
 * wakes the waiting calls; these search the stored lines for their reply. lock_ guards what was
 * read and write_lock_ guards the child's input, so reading and writing do not hold each other up.
 * With an answerer set, the reader thread also replies to the sidecar's own requests. Shutdown
 * starts by closing the child's input and then waits for its output to end.
 */
#include "sidecar_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace quorvel::testing {

namespace fs = std::filesystem;

SidecarProcess::SidecarProcess(const SidecarSandbox& sandbox,
                               std::map<std::string, std::string> extra_env) {
    // Writing to a sidecar that has died would otherwise kill the test program; ignored, the
    // signal becomes a failed write that send_raw can see. The setting holds for the whole
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    std::map<std::string, std::string> env{
        {"PATH", "/usr/bin:/bin"},
        {"HOME", (sandbox.root / "home").string()},
        {"XDG_DATA_HOME", sandbox.data_home().string()},
        {"XDG_CONFIG_HOME", sandbox.config_home().string()},
        {"QV_GLOBAL_CONFIG_DIR", sandbox.global_dir().string()},
        {"FAX_SIDECAR_TEST_HOOKS", "1"},
    };
    // extra_env is applied last and may replace a default. The child gets this map alone, nothing
    // inherited from the test's own environment.
    for (auto& [k, v] : extra_env) env[k] = v;
    std::vector<std::string> env_text;
    for (auto& [k, v] : env) env_text.push_back(k + "=" + v);
    // These pointers refer into env_text, which must be complete before they are taken and stay
    // alive until the spawn.
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    int in_pipe[2];
    int out_pipe[2];
    // Close-on-exec keeps the child from inheriting the parent's pipe ends. If it held the write
    // end of its own input, close_stdin would not give it an end of file. The dup2 copies on 0 and
    // 1 stay open across the exec.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    fs::create_directories(sandbox.root);
    std::string err_file = (sandbox.root / "stderr.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    std::string binary = FAX_SIDECAR_BINARY;
    char* argv[] = {binary.data(), nullptr};
    int rc = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, envp.data());
    // The parent then drops its copies of the child's ends: with the output's write end still open
    // here, read_loop would not see the end of output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    if (rc != 0) throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
    in_fd_ = in_pipe[1];
    out_fd_ = out_pipe[0];
    reader_ = std::thread([this] { read_loop(); });
}

SidecarProcess::~SidecarProcess() {
    close_stdin();
    if (!wait_exit(std::chrono::seconds(5))) {
        ::kill(pid_, SIGKILL);
        wait_exit(std::chrono::seconds(5));
    }
    if (reader_.joinable()) reader_.join();
    if (out_fd_ >= 0) ::close(out_fd_);
}

// A read may stop mid-line or hold several lines, so the unfinished rest stays in pending. Reading
// {"a":1} and a line break followed by {"b" stores one line and keeps {"b" for the next read.
void SidecarProcess::read_loop() {
    std::string pending;
    char buf[8192];
    while (true) {
        ssize_t n = ::read(out_fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buf, static_cast<size_t>(n));
        size_t start = 0;
        for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
            std::string line = pending.substr(start, nl - start);
            // Parsing without exceptions turns a malformed line into a discarded value. It is
            // still stored, which is why the readers test is_object() first.
            Json parsed = Json::parse(line, nullptr, false);
            bool answered = false;
            {
                std::lock_guard guard(lock_);
                raw_.push_back(line);
                lines_.push_back(parsed);
                answered = answerer_ && parsed.is_object() && parsed.contains("sidecar_rpc_id");
                changed_.notify_all();
            }
            // Called after lock_ is released, because answer_core_call takes it again. It runs on
            // this thread, so an answerer that waits for another sidecar line would hold up its
            // delivery.
            if (answered) answer_core_call(parsed);
        }
        pending.erase(0, start);
    }
    std::lock_guard guard(lock_);
    eof_ = true;
    changed_.notify_all();
}

void SidecarProcess::set_core_answerer(CoreAnswerer answerer) {
    std::lock_guard guard(lock_);
    answerer_ = std::move(answerer);
}

void SidecarProcess::answer_core_call(const Json& call) {
    CoreAnswerer answerer;
    {
        std::lock_guard guard(lock_);
        answerer = answerer_;
    }
    Json answer = answerer(call.value("method", ""), call.value("params", Json::object()));
    Json reply{{"host_rpc_id", call["sidecar_rpc_id"]}};
    // A string from the answerer stands for an error and any other JSON value for a result.
    if (answer.is_string()) {
        reply["error"] = answer;
    } else {
        reply["result"] = answer;
    }
    send_raw(reply.dump());
}

void SidecarProcess::send_raw(const std::string& line) {
    // The test thread and the reader thread both write, so the lock keeps each line in one piece,
    // even when write() accepts only part of it and the loop sends the rest.
    std::lock_guard guard(write_lock_);
    std::string text = line + "\n";
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(in_fd_, p, left);
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

std::uint64_t SidecarProcess::send(const std::string& method, const Json& params) {
    std::uint64_t id = next_id_++;
    send_raw(Json{{"id", id}, {"method", method}, {"params", params}}.dump());
    return id;
}

// The cursor moves past every line it examines, matching or not, so a later wait_for starts after
// them. A line that arrives just as the time runs out is still examined before giving up.
std::optional<Json> SidecarProcess::wait_for(const std::function<bool(const Json&)>& pred,
                                             std::chrono::milliseconds timeout) {
    std::unique_lock lock(lock_);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        for (; cursor_ < lines_.size(); ++cursor_) {
            if (pred(lines_[cursor_])) return lines_[cursor_++];
        }
        if (eof_) return std::nullopt;
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout &&
            cursor_ == lines_.size()) {
            return std::nullopt;
        }
    }
}

// Searches all stored lines and leaves the cursor alone, so replies can be collected in any order
// and more than once.
std::optional<Json> SidecarProcess::answer(std::uint64_t id, std::chrono::milliseconds timeout) {
    std::unique_lock lock(lock_);
    auto match = [&] {
        for (const auto& l : lines_) {
            if (l.is_object() && l.contains("id") && l["id"] == id) return std::optional<Json>(l);
        }
        return std::optional<Json>();
    };
    changed_.wait_for(lock, timeout, [&] { return eof_ || match().has_value(); });
    return match();
}

Json SidecarProcess::call(const std::string& method, const Json& params) {
    auto reply = answer(send(method, params));
    if (!reply) {
        // A missing reply or an error marks the test as failed but does not stop it; the caller
        // goes on with a null value.
        ADD_FAILURE() << "no answer to " << method;
        return Json();
    }
    if (reply->contains("error")) {
        ADD_FAILURE() << method << " failed: " << (*reply)["error"];
        return Json();
    }
    return reply->value("result", Json());
}

std::string SidecarProcess::call_error(const std::string& method, const Json& params) {
    auto reply = answer(send(method, params));
    if (!reply) return "no answer";
    return reply->contains("error") ? (*reply)["error"].get<std::string>() : std::string();
}

std::vector<Json> SidecarProcess::lines() const {
    std::lock_guard guard(lock_);
    return lines_;
}

std::vector<std::string> SidecarProcess::raw_lines() const {
    std::lock_guard guard(lock_);
    return raw_;
}

void SidecarProcess::close_stdin() {
    std::lock_guard guard(write_lock_);
    if (in_fd_ >= 0) {
        ::close(in_fd_);
        in_fd_ = -1;
    }
}

void SidecarProcess::kill() {
    ::kill(pid_, SIGKILL);
    wait_exit(std::chrono::seconds(10));
}

std::optional<int> SidecarProcess::wait_exit(std::chrono::milliseconds timeout) {
    // A child can be reaped only once, so the first status is kept; the destructor relies on this
    // after kill().
    if (status_) return status_;
    // The end of the sidecar's output comes with its exit: wait for it, then reap.
    {
        std::unique_lock lock(lock_);
        if (!changed_.wait_for(lock, timeout, [&] { return eof_; })) return std::nullopt;
    }
    int status = 0;
    // A child ended by a signal has no exit code and is reported as -1.
    if (::waitpid(pid_, &status, 0) == pid_) status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
}

}  // namespace quorvel::testing
