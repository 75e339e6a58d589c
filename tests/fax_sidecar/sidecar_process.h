#pragma once
// A fake core for black-box tests: starts the real fax-sidecar with piped standard input and
// output in a sandbox of its own (data, config and Global config folders), writes requests and
// collects every line the sidecar writes, in order.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"

namespace quorvel::testing {

struct SidecarSandbox {
    std::filesystem::path root;
    std::filesystem::path data_home() const { return root / "data"; }
    std::filesystem::path config_home() const { return root / "config"; }
    std::filesystem::path global_dir() const { return root / "global"; }
    std::filesystem::path app_dir() const { return data_home() / "com.brightwell.quorvel"; }
    std::filesystem::path log_file() const { return app_dir() / "logs" / "fax-sidecar.log"; }
    std::filesystem::path device_config() const {
        return data_home() / "Brightwell Labs, LLC" / "Quorvel" / "2.0" / "config.json";
    }
    std::filesystem::path global_config() const { return global_dir() / "config.json"; }
};

class SidecarProcess {
  public:
    // Starts the sidecar (test hooks on) with `extra_env` added to the sandbox's environment.
    explicit SidecarProcess(const SidecarSandbox& sandbox,
                            std::map<std::string, std::string> extra_env = {});
    ~SidecarProcess();

    // Writes one request line; returns its id.
    std::uint64_t send(const std::string& method, const Json& params = Json::object());
    void send_raw(const std::string& line);

    // The next line (in arrival order, from where the last wait stopped) matching `pred`.
    std::optional<Json> wait_for(const std::function<bool(const Json&)>& pred,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The answer to request `id` (whenever it arrived).
    std::optional<Json> answer(std::uint64_t id,
                               std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Sends a request and waits for its answer's result; fails the test on an error answer.
    Json call(const std::string& method, const Json& params = Json::object());
    // Sends a request and returns the error text of its answer (empty when it succeeded).
    std::string call_error(const std::string& method, const Json& params = Json::object());

    // Answers the sidecar's calls to the core (lines with `sidecar_rpc_id`) from the reader
    // thread: a result, or an error text when the answerer gives a string. Unset, calls wait for
    // the test to answer them by hand.
    using CoreAnswerer = std::function<Json(const std::string& method, const Json& params)>;
    void set_core_answerer(CoreAnswerer answerer);

    std::vector<Json> lines() const;
    std::vector<std::string> raw_lines() const;

    pid_t pid() const { return pid_; }
    void close_stdin();
    // Ends the sidecar at once (SIGKILL), as a crash or a power cut would, and reaps it.
    void kill();
    // The exit status once the process has ended within `timeout`.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  private:
    void read_loop();
    void answer_core_call(const Json& call);

    pid_t pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    std::uint64_t next_id_ = 1;
    std::thread reader_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> raw_;
    std::vector<Json> lines_;
    size_t cursor_ = 0;
    bool eof_ = false;
    std::optional<int> status_;
    std::mutex write_lock_;
    CoreAnswerer answerer_;  // guarded by lock_
};

}  // namespace quorvel::testing
