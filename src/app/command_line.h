#pragma once
// The program's own options, read before anything starts: a mistyped option or a request for
// help must not open a window, write the log or start the sidecar.
#include <string>
#include <vector>

namespace quorvel {

struct CommandLine {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    bool automation = false;  // WebKitWebDriver may drive the window (tests)
    // Action::Error: the one line that names what was not understood.
    std::string error;
};

// `args` is the full command line, program path first. The first of --help, --version or an
// argument the program does not take decides; "--reauth" itself is read by the setup hook.
CommandLine parse_command_line(const std::vector<std::string>& args);

// What --help prints.
std::string command_line_help();

// Exit codes besides 0.
inline constexpr int kUsageExitCode = 2;

}  // namespace quorvel
