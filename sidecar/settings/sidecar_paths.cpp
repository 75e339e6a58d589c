#include "settings/sidecar_paths.h"

#include <cstdlib>
#include <system_error>

#include "platform/private_files.h"

namespace quorvel::fax_sidecar {

namespace fs = std::filesystem;

namespace {

// An XDG base folder: the variable when it holds an absolute path, else the home fallback.
fs::path xdg_base(const char* variable, const char* home_relative) {
    const char* value = std::getenv(variable);
    // A relative or empty value falls through to the home folder, or to the working directory when
    // HOME is missing or empty too.
    if (value != nullptr && value[0] == '/') return fs::path(value);
    const char* home = std::getenv("HOME");
    return fs::path(home != nullptr && home[0] != '\0' ? home : ".") / home_relative;
}

}  // namespace

SidecarPaths SidecarPaths::from_environment() {
    SidecarPaths p;
    fs::path app = xdg_base("XDG_DATA_HOME", ".local/share") / "com.brightwell.quorvel";
    p.data_dir = app / "sidecar";
    p.log_dir = app / "logs";
    p.log_file = p.log_dir / "fax-sidecar.log";
    p.autostart_dir = xdg_base("XDG_CONFIG_HOME", ".config") / "autostart";
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    p.executable_dir = ec ? fs::current_path(ec) : exe.parent_path();
    // The address book, the outbox and the log name recipients and documents: nobody else's
    // business, whatever the umask or the home folder's mode (folders of earlier versions too).
    for (const fs::path& folder : {app, p.data_dir, p.log_dir}) make_private_folder(folder);
    for (const fs::path& file : {p.cover_config_file(), p.scanner_preference_file()}) {
        make_private_file(file);
    }
    return p;
}

}  // namespace quorvel::fax_sidecar
