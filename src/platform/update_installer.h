#pragma once
// The last step of a self-update: handing a downloaded package, already checked against the
// update key, to the system's package manager.
//
// The release is the Debian package. A copy installed from it is updated by apt through the
// system's privileged installer (pkexec, which asks for an administrator; apt directly when the
// program already runs as root), and the relaunch starts the installed command. A copy that no
// package installed (a build tree) is never changed: the verified package is kept in the per-user
// "updates" folder and the install fails with a text naming it.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace quorvel {

class UpdateInstaller {
  public:
    virtual ~UpdateInstaller() = default;
    // `package` has passed the signature check; `version` is a valid semantic version.
    virtual tl::expected<void, std::string> install(std::string_view package,
                                                    const std::string& version) = 0;
};

// Runs a program (argv[0], an absolute path) to its end. Fails with the program's exit status
// and the end of what it wrote; `spawn_failed` tells a program that could not be started apart.
struct CommandFailure {
    bool spawn_failed = false;
    int exit_code = -1;  // when it exited
    std::string text;
};
using CommandRunner =
    std::function<tl::expected<void, CommandFailure>(const std::vector<std::string>& argv)>;
CommandRunner system_command_runner();

// The installer of a packaged copy: writes the package into `work_folder` and runs apt on it
// through `runner`, behind pkexec unless `as_root`.
std::unique_ptr<UpdateInstaller> make_deb_installer(std::filesystem::path work_folder, bool as_root,
                                                    CommandRunner runner);
// The installer of a copy no package installed: keeps the package in `keep_folder`.
std::unique_ptr<UpdateInstaller> make_keeping_installer(std::filesystem::path keep_folder);

// The installer for this process: the Debian one when the program runs from its package.
std::unique_ptr<UpdateInstaller> system_update_installer();

// The program a relaunch starts: the installed command when the program runs from its package
// (an update has just replaced the program's file), else this executable.
std::filesystem::path relaunch_program();

}  // namespace quorvel
