#include "platform/private_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

namespace quorvel {

namespace fs = std::filesystem;

mode_t process_umask() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    }
    return 077;
}

std::error_code make_private_folder(const fs::path& folder) {
    if (folder.empty()) return {};
    std::vector<fs::path> missing;
    for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) == 0) break;
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
            return std::error_code(errno, std::system_category());
        }
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return std::error_code(errno, std::system_category());
    if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
    if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0700 &&
        ::chmod(folder.c_str(), 0700) != 0) {
        return std::error_code(errno, std::system_category());
    }
    return {};
}

void make_private_file(const fs::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        return;
    }
    if ((st.st_mode & 0077) != 0) ::chmod(file.c_str(), st.st_mode & 0700);
}

}  // namespace quorvel
