#pragma once
// Starting Quorvel at sign-in: an XDG autostart entry ($XDG_CONFIG_HOME/autostart) that runs the
// `quorvel` program beside this one.
#include <filesystem>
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
    Autostart(std::filesystem::path autostart_dir, std::filesystem::path program);

    // Enabled when the entry exists and is neither hidden nor switched off.
    AutostartState state() const;
    // Writes or removes the entry, then reports the state now in force.
    tl::expected<AutostartState, std::string> set_enabled(bool enabled) const;

    // A desktop-entry Exec value that runs `program` with no arguments, quoted as the format asks.
    static std::string exec_value(std::string_view program);

  private:
    std::filesystem::path entry_;
    std::filesystem::path program_;
};

}  // namespace quorvel::fax_sidecar
