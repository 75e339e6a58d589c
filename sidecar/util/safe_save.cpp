#include "util/safe_save.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "util/save_journal.h"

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

constexpr std::string_view kIncomingPrefix = ".incoming-";

// 0, or the errno of the write or flush that failed.
int write_all(int fd, std::string_view content) {
    const char* p = content.data();
    size_t left = content.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // A zero return sets no errno, so a code is supplied to keep 0 meaning success.
        if (n == 0) return EIO;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return ::fsync(fd) == 0 ? 0 : errno;
}

}  // namespace

std::string incoming_file_name() {
    static constexpr std::string_view kLetters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // One generator per thread, so no lock is needed. Names may still collide; write_new_file()
    // detects that.
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, kLetters.size() - 1);
    std::string name(kIncomingPrefix);
    for (int i = 0; i < 6; ++i) name.push_back(kLetters[pick(random)]);
    return name;
}

bool is_incoming_name(std::string_view name) {
    // Ten characters of prefix and six random ones: 16 in total.
    if (name.size() != kIncomingPrefix.size() + 6 || !name.starts_with(kIncomingPrefix)) {
        return false;
    }
    for (char c : name.substr(kIncomingPrefix.size())) {
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

tl::expected<void, int> write_new_file(const fs::path& path, std::string_view content) {
    // O_EXCL makes an existing name fail with EEXIST, so the unlink() further down can only remove
    // a file created here.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return tl::unexpected(errno);
    int err = write_all(fd, content);
    // A close error counts only when nothing failed earlier; the first cause is the one reported.
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0) return {};
    ::unlink(path.c_str());
    return tl::unexpected(err);
}

tl::expected<fs::path, std::string> link_to_free_name(const fs::path& file, const fs::path& folder,
                                                      std::string_view stem, std::string_view ext) {
    // link() refuses an existing name, so two savers racing for one name cannot overwrite.
    for (int n = 1; n < 10000; ++n) {
        // For "fax" and ".pdf" the names tried are fax.pdf, fax_2.pdf and so on up to
        // fax_9999.pdf.
        std::string name =
            n == 1 ? fmt::format("{}{}", stem, ext) : fmt::format("{}_{}{}", stem, n, ext);
        fs::path target = folder / name;
        if (::link(file.c_str(), target.c_str()) == 0) return target;
        // Only a taken name moves on to the next number; other errors, such as missing permission,
        // would repeat for each one.
        if (errno != EEXIST) {
            return tl::unexpected(
                fmt::format("cannot save {}: {}", target.string(), std::strerror(errno)));
        }
    }
    return tl::unexpected(fmt::format("no free file name for {} in {}", stem, folder.string()));
}

// Best effort: the caller is not told whether the flush happened.
void sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

tl::expected<fs::path, std::string> save_new_file(const fs::path& folder, std::string_view stem,
                                                  std::string_view ext, std::string_view content,
                                                  const fs::path& journal_dir) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        return tl::unexpected(
            fmt::format("cannot create the folder {}: {}", folder.string(), ec.message()));
    }
    for (int attempt = 0;; ++attempt) {
        const fs::path tmp = folder / incoming_file_name();
        auto record = PendingFileRecord::create(journal_dir, tmp);
        if (!record) return tl::unexpected(record.error());
        auto written = write_new_file(tmp, content);
        if (!written) {
            if (written.error() != EEXIST || attempt == 100) {
                return tl::unexpected(fmt::format("cannot write in {}: {}", folder.string(),
                                                  std::strerror(written.error())));
            }
            continue;
        }
        auto saved = link_to_free_name(tmp, folder, stem, ext);
        ::unlink(tmp.c_str());
        return saved;
    }
}

}  // namespace quorvel::fax_sidecar
