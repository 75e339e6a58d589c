/*
 * Reads the environment, the password database and /proc to tell where per-user data and the
 * running program live.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "common/utf8.h"
#include "platform/known_folders.h"

namespace quorvel {

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || !is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

std::optional<std::filesystem::path> local_app_data() {
    // Relative values are to be ignored (XDG base directory rules).
    if (auto xdg = env_text("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
        return std::filesystem::path(*xdg);
    }
    std::string home;
    // An empty or non-UTF-8 HOME counts as unset, and the password database's home directory is
    // used.
    if (auto h = env_text("HOME"); h && !h->empty()) {
        home = *h;
    } else if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        home = pw->pw_dir;
    }
    if (home.empty()) return std::nullopt;
    return std::filesystem::path(home) / ".local" / "share";
}

std::optional<std::filesystem::path> executable_path() {
    std::error_code ec;
    // Only the link's text is read, with no check of its target, so this still succeeds once the
    // file was replaced.
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    return p;
}

}  // namespace quorvel
