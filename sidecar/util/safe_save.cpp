#include "util/safe_save.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace quorvel::fax_sidecar {

namespace fs = std::filesystem;

std::string safe_file_stem(std::string_view text, std::string_view fallback) {
    std::string out;
    for (char c : text) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.';
        out.push_back(keep ? c : '_');
    }
    size_t first = out.find_first_not_of('.');
    out = first == std::string::npos ? std::string() : out.substr(first);
    if (out.size() > 100) out.resize(100);
    bool only_filler = out.find_first_not_of("_.") == std::string::npos;
    return only_filler ? std::string(fallback) : out;
}

namespace {

tl::expected<void, std::string> write_all(int fd, std::string_view content) {
    const char* p = content.data();
    size_t left = content.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return tl::unexpected(std::string(std::strerror(errno)));
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) return tl::unexpected(std::string(std::strerror(errno)));
    return {};
}

}  // namespace

tl::expected<fs::path, std::string> save_new_file(const fs::path& folder, std::string_view stem,
                                                  std::string_view ext, std::string_view content) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        return tl::unexpected(
            fmt::format("cannot create the folder {}: {}", folder.string(), ec.message()));
    }
    std::string tmpl = (folder / ".incoming-XXXXXX").string();
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) {
        return tl::unexpected(
            fmt::format("cannot write in {}: {}", folder.string(), std::strerror(errno)));
    }
    auto written = write_all(fd, content);
    ::close(fd);
    if (!written) {
        ::unlink(tmpl.c_str());
        return tl::unexpected(
            fmt::format("cannot write in {}: {}", folder.string(), written.error()));
    }
    // link() refuses an existing name, so two savers racing for one name cannot overwrite.
    for (int n = 1; n < 10000; ++n) {
        std::string name =
            n == 1 ? fmt::format("{}{}", stem, ext) : fmt::format("{}_{}{}", stem, n, ext);
        fs::path target = folder / name;
        if (::link(tmpl.c_str(), target.c_str()) == 0) {
            ::unlink(tmpl.c_str());
            return target;
        }
        if (errno != EEXIST) {
            int err = errno;
            ::unlink(tmpl.c_str());
            return tl::unexpected(
                fmt::format("cannot save {}: {}", target.string(), std::strerror(err)));
        }
    }
    ::unlink(tmpl.c_str());
    return tl::unexpected(fmt::format("no free file name for {} in {}", stem, folder.string()));
}

}  // namespace quorvel::fax_sidecar
