#pragma once
// Runs a helper program to its end and collects what it wrote: the firewall managers, pkexec,
// apt. No shell: the arguments go to the program as they are.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::platform {

struct ProgramRun {
    int exit_code = -1;  // -1: not started, ended by a signal, or stopped at the time-out
    std::string output;  // standard output and standard error together, the last 64 KiB
    bool timed_out = false;
    bool spawn_failed = false;  // `output` then says why
    int term_signal = 0;        // the signal that ended it, if one did
};

// `argv[0]` is looked up on the PATH unless it holds a slash. Standard input is /dev/null. With
// a `timeout` the program is sent SIGTERM once it passes; without one it may run as long as it
// needs (apt, or a prompt that waits for the user).
ProgramRun run_program(const std::vector<std::string>& argv,
                       std::optional<std::chrono::seconds> timeout = std::nullopt);

}  // namespace quorvel::platform
