#include "util/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

namespace quorvel::fax_sidecar {

namespace fs = std::filesystem;

tl::expected<void, std::string> write_file_atomically(const fs::path& path,
                                                      std::string_view content) {
    std::error_code ec;
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec) {
            return tl::unexpected(fmt::format("cannot create folder {}: {}",
                                              path.parent_path().string(), ec.message()));
        }
    }
    // Kept in the target's folder because rename() cannot cross file systems. With pid 4321,
    // "a.json" is written as "a.json.4321.tmp".
    fs::path tmp = path;
    tmp += fmt::format(".{}.tmp", ::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return tl::unexpected(
            fmt::format("cannot write {}: {}", tmp.string(), std::strerror(errno)));
    }
    const char* data = content.data();
    size_t left = content.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        // A signal arrived before any byte was written; the same range is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::string err = std::strerror(errno);
            ::close(fd);
            fs::remove(tmp, ec);
            return tl::unexpected(fmt::format("cannot write {}: {}", tmp.string(), err));
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on
    // incomplete content.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        std::string err = std::strerror(errno);
        fs::remove(tmp, ec);
        return tl::unexpected(fmt::format("cannot write {}: {}", tmp.string(), err));
    }
    fs::rename(tmp, path, ec);
    if (ec) {
        fs::remove(tmp, ec);
        return tl::unexpected(fmt::format("cannot replace {}: {}", path.string(), ec.message()));
    }
    return {};
}

namespace {

// The pid of "<name>.<pid>.tmp", when the name has that form.
std::optional<pid_t> temp_file_pid(std::string_view name) {
    constexpr std::string_view kSuffix = ".tmp";
    if (!name.ends_with(kSuffix)) return std::nullopt;
    name.remove_suffix(kSuffix.size());
    // "a.json.4321.tmp" gives 4321; "4321.tmp" and ".4321.tmp" are refused, as no name precedes
    // the pid.
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const std::string_view digits = name.substr(dot + 1);
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // The digits must fill the whole part, so "12x" fails. Zero and negative values are refused
    // because kill() reads them as process groups.
    if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
    return pid;
}

}  // namespace

int remove_leftover_temp_files(const fs::path& folder) {
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // Separate from `ec`, which ends the loop: one entry that cannot be examined is merely
        // skipped.
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;
        // Signal 0 only probes. ESRCH alone proves the process gone; EPERM means it runs under
        // another user, so its file stays.
        const auto pid = temp_file_pid(it->path().filename().string());
        // A save of a process still running (ours, or another copy's) is left alone.
        if (!pid || *pid == ::getpid() || ::kill(*pid, 0) == 0 || errno != ESRCH) continue;
        if (::unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

tl::expected<void, std::string> write_whole_file(const fs::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) return tl::unexpected(fmt::format("cannot write {}", path.string()));
    return {};
}

tl::expected<std::string, std::string> read_whole_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return tl::unexpected(fmt::format("cannot read {}", path.string()));
    std::ostringstream buf;
    // An empty file sets failbit on `buf`, not on `in`, so it reads as an empty text rather than
    // an error.
    buf << in.rdbuf();
    if (in.bad()) return tl::unexpected(fmt::format("cannot read {}", path.string()));
    return buf.str();
}

}  // namespace quorvel::fax_sidecar
