/*
 * Works out the Documents folder from HOME and the XDG user-dirs.dirs file. Without HOME there is
 * no answer; a missing file, a missing entry or an unusable value leads to ~/Documents instead.
 * Either result counts only when it is an existing directory.
 */
#include "platform/documents_folder.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace quorvel {

namespace {

std::optional<std::filesystem::path> home() {
    const char* h = std::getenv("HOME");
    if (h == nullptr || *h == '\0') return std::nullopt;
    return std::filesystem::path(h);
}

// XDG_DOCUMENTS_DIR from user-dirs.dirs: a quoted value that may start with "$HOME/".
std::optional<std::filesystem::path> from_user_dirs(const std::filesystem::path& home_dir) {
    std::filesystem::path config;
    // A relative or empty value is ignored in favour of ~/.config.
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && *x == '/') {
        config = x;
    } else {
        config = home_dir / ".config";
    }
    std::ifstream in(config / "user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=";
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) != 0) continue;
        std::string value = line.substr(key.size());
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
        value = value.substr(1, value.size() - 2);
        // For "$HOME/Docs" six characters go, slash included, leaving "Docs": with its leading
        // slash it would be absolute and replace home_dir in the join.
        if (value.rfind("$HOME", 0) == 0) return home_dir / value.substr(value.size() > 5 ? 6 : 5);
        if (!value.empty() && value.front() == '/') return std::filesystem::path(value);
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> documents_folder() {
    auto h = home();
    if (!h) return std::nullopt;
    auto folder = from_user_dirs(*h).value_or(*h / "Documents");
    std::error_code ec;
    // "$HOME" alone means the user disabled the folder.
    if (folder == *h || !std::filesystem::is_directory(folder, ec)) return std::nullopt;
    return folder;
}

}  // namespace quorvel
