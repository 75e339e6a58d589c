/*
 * Saves a downloaded package to disk and, for a packaged copy, has apt-get install it.
 * system_update_installer picks the class: DebInstaller when installed_command finds the package's
 * layout, KeepingInstaller otherwise, both given the same updates folder. Both save through
 * save_package and replace_file, so the final name appears only once the data is complete.
 * DebInstaller then hands an argument list to its runner, run_to_end in the system's installer,
 * and turns a CommandFailure into a text that names the saved file.
 */
#include "platform/update_installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "platform/install_layout.h"
#include "platform/known_folders.h"
#include "platform/run_program.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kOutputTail = 600;  // of apt's output, for the error text

std::string os_error(int err) {
    return std::strerror(err);
}

// Writes `data` to a new file in `target`'s folder, flushed, then renamed over `target`.
tl::expected<void, std::string> replace_file(const fs::path& target, std::string_view data,
                                             mode_t mode) {
    // The temporary file shares the target's folder because rename works only within one file
    // system; mkstemp fills in the XXXXXX in place.
    std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX"));
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return tl::unexpected(
            fmt::format("cannot write beside {}: {}", target.string(), os_error(errno)));
    // errno is copied first, since close and unlink may overwrite it before the message is built.
    auto fail = [&](const char* step) {
        const int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return tl::unexpected(fmt::format("cannot {} {}: {}", step, temp, os_error(err)));
    };
    // write may take only part of the data, so each round continues at `done`; an interrupted call
    // is repeated.
    for (size_t done = 0; done < data.size();) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("write");
        }
        done += static_cast<size_t>(n);
    }
    if (::fchmod(fd, mode) != 0) return fail("set the mode of");
    // Flushed before the rename, so that a crash does not leave the target's name on incomplete
    // data.
    if (::fsync(fd) != 0) return fail("flush");
    // Not reported through fail(), which would close the descriptor a second time.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return tl::unexpected(fmt::format("cannot write {}: {}", temp, os_error(err)));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return tl::unexpected(fmt::format("cannot replace {}: {}", target.string(), os_error(err)));
    }
    return {};
}

// The package saved under its Debian name in `folder`, readable by its owner only.
tl::expected<fs::path, std::string> save_package(const fs::path& folder, std::string_view package,
                                                 const std::string& version) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return tl::unexpected(fmt::format("cannot create {}: {}", folder.string(), ec.message()));
    // Within a folder the name depends on the version alone, so another attempt at the same
    // version replaces the earlier file.
    const fs::path file = folder / fmt::format("quorvel_{}_amd64.deb", version);
    if (auto saved = replace_file(file, package, 0600); !saved)
        return tl::unexpected(saved.error());
    return file;
}

// A Debian package is an ar archive whose first member is "debian-binary".
bool is_debian_package(std::string_view package) {
    // The first 8 bytes are the ar signature, the rest the first member's name; what follows is
    // not examined.
    return package.starts_with("!<arch>\ndebian-binary");
}

// Saves the package, then runs apt-get on it. The file is deleted after success and kept after a
// failed run, so the error texts can point to it.
class DebInstaller final : public UpdateInstaller {
  public:
    DebInstaller(fs::path work, bool as_root, CommandRunner runner)
        : work_(std::move(work)), as_root_(as_root), runner_(std::move(runner)) {}

    tl::expected<void, std::string> install(std::string_view package,
                                            const std::string& version) override {
        if (!is_debian_package(package)) {
            return tl::unexpected(std::string("the update is not a Debian package"));
        }
        auto file = save_package(work_, package, version);
        if (!file) return tl::unexpected(file.error());
        // --no-remove: an update that would take other packages away is refused, not applied.
        std::vector<std::string> argv = {"/usr/bin/apt-get", "install", "--yes", "--no-remove",
                                         file->string()};
        if (!as_root_) argv.insert(argv.begin(), "/usr/bin/pkexec");
        auto ran = runner_(argv);
        if (ran) {
            std::error_code ec;
            // The update is installed by now, so a failed removal is ignored.
            fs::remove(*file, ec);
            return {};
        }
        const CommandFailure& f = ran.error();
        // Without root the started program is pkexec, so a failed start concerns pkexec itself; as
        // root it was apt-get, which gets the general text below.
        if (f.spawn_failed && !as_root_) {
            return tl::unexpected(fmt::format(
                "Installing updates needs pkexec (sudo apt install pkexec). The verified update "
                "was saved as {}.",
                file->string()));
        }
        // pkexec answers 126 when the administrator's password was not given.
        if (!as_root_ && (f.exit_code == 126 || f.exit_code == 127)) {
            return tl::unexpected(fmt::format(
                "The update was not installed: an administrator did not allow it. The verified "
                "update was saved as {}.",
                file->string()));
        }
        return tl::unexpected(
            fmt::format("The update could not be installed (apt-get {}). The verified "
                        "update was saved as {}.",
                        f.text, file->string()));
    }

  private:
    fs::path work_;
    bool as_root_;
    CommandRunner runner_;
};

// Ends in an error even when saving worked, because nothing was installed; the text says where the
// package is.
class KeepingInstaller final : public UpdateInstaller {
  public:
    explicit KeepingInstaller(fs::path keep) : keep_(std::move(keep)) {}

    tl::expected<void, std::string> install(std::string_view package,
                                            const std::string& version) override {
        auto file = save_package(keep_, package, version);
        if (!file) return tl::unexpected(file.error());
        return tl::unexpected(
            fmt::format("This copy of Quorvel was not installed from its package and is not "
                        "changed. The verified update was saved as {}.",
                        file->string()));
    }

  private:
    fs::path keep_;
};

// Shapes output for a one-line message: 1000 characters become "..." and the last 600, with line
// breaks turned into spaces. Trailing blanks go first so they do not use up the limit.
std::string tail(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.size() > kOutputTail) text = "..." + text.substr(text.size() - kOutputTail);
    for (char& c : text) {
        if (c == '\n') c = ' ';
    }
    return text;
}

tl::expected<void, CommandFailure> run_to_end(const std::vector<std::string>& args) {
    platform::ProgramRun r = platform::run_program(args);
    if (r.spawn_failed) {
        return tl::unexpected(CommandFailure{
            true, -1, args.empty() ? r.output : fmt::format("{}: {}", args[0], r.output)});
    }
    // A program ended by a signal has exit code -1, so it counts as failed too.
    if (r.exit_code == 0) return {};
    CommandFailure f;
    f.exit_code = r.exit_code;
    // For exit code 100 the text starts "exit code 100: ", which DebInstaller places after
    // "apt-get".
    f.text = fmt::format("{}: {}",
                         r.term_signal != 0 ? fmt::format("signal {}", r.term_signal)
                                            : fmt::format("exit code {}", r.exit_code),
                         tail(std::move(r.output)));
    return tl::unexpected(std::move(f));
}

// Falls back to the temporary directory when no per-user data folder is known.
fs::path updates_folder() {
    auto data = local_app_data().value_or(fs::temp_directory_path());
    return data / "com.brightwell.quorvel" / "updates";
}

}  // namespace

CommandRunner system_command_runner() {
    return run_to_end;
}

std::unique_ptr<UpdateInstaller> make_deb_installer(fs::path work_folder, bool as_root,
                                                    CommandRunner runner) {
    return std::make_unique<DebInstaller>(std::move(work_folder), as_root, std::move(runner));
}

std::unique_ptr<UpdateInstaller> make_keeping_installer(fs::path keep_folder) {
    return std::make_unique<KeepingInstaller>(std::move(keep_folder));
}

std::unique_ptr<UpdateInstaller> system_update_installer() {
    if (installed_command()) {
        return make_deb_installer(updates_folder(), ::geteuid() == 0, system_command_runner());
    }
    return make_keeping_installer(updates_folder());
}

fs::path relaunch_program() {
    if (auto command = installed_command()) return *command;
    // The kernel's link to the running executable, returned unresolved.
    return "/proc/self/exe";
}

}  // namespace quorvel
