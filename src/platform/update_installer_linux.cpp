#include "platform/update_installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "platform/known_folders.h"

namespace quorvel {

namespace {

std::string os_error(int err) {
    return std::strerror(err);
}

// Writes `data` to a new file in `folder` and renames it to `target`. The file gets `mode` and
// reaches the disk before the rename, so `target` is either the old file or the whole new one.
tl::expected<void, std::string> replace_file(const std::filesystem::path& target,
                                             std::string_view data, mode_t mode) {
    std::string temp =
        (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return tl::unexpected(
            fmt::format("cannot write beside {}: {}", target.string(), os_error(errno)));
    auto fail = [&](const char* step) {
        const int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return tl::unexpected(fmt::format("cannot {} {}: {}", step, temp, os_error(err)));
    };
    for (size_t done = 0; done < data.size();) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("write");
        }
        done += static_cast<size_t>(n);
    }
    if (::fchmod(fd, mode) != 0) return fail("set the mode of");
    if (::fsync(fd) != 0) return fail("flush");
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

class AppImageInstaller final : public UpdateInstaller {
  public:
    AppImageInstaller(std::optional<std::filesystem::path> appimage, std::filesystem::path keep)
        : appimage_(std::move(appimage)), keep_(std::move(keep)) {}

    tl::expected<void, std::string> install(std::string_view package,
                                            const std::string& version) override {
        if (appimage_) {
            std::error_code ec;
            // Through a link, the image itself is replaced, not the link.
            const auto target = std::filesystem::canonical(*appimage_, ec);
            struct stat st {};
            if (ec || ::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
                return tl::unexpected(
                    fmt::format("the running AppImage {} is not a file", appimage_->string()));
            }
            return replace_file(target, package, (st.st_mode & 0777) | S_IRUSR | S_IXUSR);
        }
        std::error_code ec;
        std::filesystem::create_directories(keep_, ec);
        if (ec) {
            return tl::unexpected(
                fmt::format("cannot create {}: {}", keep_.string(), ec.message()));
        }
        const auto kept = keep_ / fmt::format("Quorvel-{}.AppImage", version);
        if (auto saved = replace_file(kept, package, 0644); !saved) return saved;
        return tl::unexpected(
            fmt::format("This copy of Quorvel was not installed from an AppImage and cannot "
                        "replace itself. The verified update was saved as {}.",
                        kept.string()));
    }

  private:
    std::optional<std::filesystem::path> appimage_;
    std::filesystem::path keep_;
};

std::optional<std::filesystem::path> running_appimage() {
    auto path = env_text("APPIMAGE");
    if (!path || path->empty()) return std::nullopt;
    return std::filesystem::path(*path);
}

}  // namespace

std::unique_ptr<UpdateInstaller> make_appimage_installer(
    std::optional<std::filesystem::path> appimage, std::filesystem::path keep_folder) {
    return std::make_unique<AppImageInstaller>(std::move(appimage), std::move(keep_folder));
}

std::unique_ptr<UpdateInstaller> system_update_installer() {
    auto data = local_app_data().value_or(std::filesystem::temp_directory_path());
    return make_appimage_installer(running_appimage(), data / "com.brightwell.quorvel" / "updates");
}

std::filesystem::path relaunch_program() {
    if (auto image = running_appimage()) return *image;
    return "/proc/self/exe";
}

}  // namespace quorvel
