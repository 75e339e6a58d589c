#pragma once
// The last step of a self-update: putting a downloaded package, already checked against the
// update key, where the next start of the program runs it.
//
// On Linux the release package is the application's AppImage. When the program runs from one
// (the AppImage runtime names it in $APPIMAGE), installing replaces that file atomically: the new
// image is written beside it and renamed over it, so a failure at any point leaves the old one
// intact and the relaunch starts the new one. A copy installed any other way (a distribution
// package, a developer build) belongs to its package manager and is never overwritten: the
// verified package is kept in the per-user "updates" folder and the install fails with a text
// naming it.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace quorvel {

class UpdateInstaller {
  public:
    virtual ~UpdateInstaller() = default;
    // `package` has passed the signature check; `version` is a valid semantic version.
    virtual tl::expected<void, std::string> install(std::string_view package,
                                                    const std::string& version) = 0;
};

// `appimage`: the running AppImage, when there is one. `keep_folder`: where a package that cannot
// be installed is left for the user.
std::unique_ptr<UpdateInstaller> make_appimage_installer(
    std::optional<std::filesystem::path> appimage, std::filesystem::path keep_folder);

// The installer for this process ($APPIMAGE; <local app data>/com.brightwell.quorvel/updates).
std::unique_ptr<UpdateInstaller> system_update_installer();

// The program a relaunch starts: the AppImage when running from one, else this executable.
std::filesystem::path relaunch_program();

}  // namespace quorvel
