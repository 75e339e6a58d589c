#pragma once
// Starting Quorvel at sign-in: an XDG autostart entry ($XDG_CONFIG_HOME/autostart) that runs the
// installed command. A copy that no package installed has none, so it cannot be switched on: an
// entry naming a build tree would break as soon as that tree is rebuilt or removed. The entry's
// TryExec names the command too, so once the package is purged desktops skip the entry the
// user's folder still holds instead of failing to start a missing program at every sign-in.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace quorvel::fax_sidecar {

struct AutostartState {
    bool enabled = false;
    std::filesystem::path path;  // the entry's file, whether or not it exists
};

class Autostart {
  public:
    // `program`: the installed command, when there is one.
    Autostart(std::filesystem::path autostart_dir, std::optional<std::filesystem::path> program);

    // Enabled when the entry exists and is neither hidden nor switched off.
    AutostartState state() const;
    // Writes or removes the entry, then reports the state now in force.
    tl::expected<AutostartState, std::string> set_enabled(bool enabled) const;

    // A desktop-entry Exec value that runs `program` with no arguments, quoted as the format asks.
    static std::string exec_value(std::string_view program);
    // `text` as a desktop-entry string value (TryExec): backslash escapes, no quoting.
    static std::string string_value(std::string_view text);

  private:
    std::filesystem::path entry_;
    std::optional<std::filesystem::path> program_;
};

}  // namespace quorvel::fax_sidecar
