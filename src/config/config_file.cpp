#include "config/config_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

namespace quorvel {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) {
    return std::error_code(err, std::system_category()).message();
}

FileReadError read_error(int err) {
    return FileReadError{err, errno_text(err)};
}

FileReadError too_large(std::uintmax_t size, std::size_t max_bytes) {
    return FileReadError{EFBIG, fmt::format("the file holds {} bytes, more than the {} bytes a "
                                            "configuration file may hold",
                                            size, max_bytes)};
}

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

int write_all(int fd, std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

void sync_folder(const fs::path& folder) {
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool is_temporary_of(std::string_view name, std::string_view file_name) {
    if (!name.starts_with(file_name)) return false;
    name.remove_prefix(file_name.size());
    if (name == ".tmp") return true;  // the single temporary of earlier versions
    constexpr std::string_view kPrefix = ".tmp-";
    return name.size() == kPrefix.size() + 6 && name.starts_with(kPrefix);
}

}  // namespace

tl::expected<std::string, FileReadError> read_bounded_file(const fs::path& path,
                                                           std::size_t max_bytes) {
    // Non-blocking, so a FIFO put in the file's place cannot hang the reader.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return tl::unexpected(read_error(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return tl::unexpected(read_error(errno));
    if (S_ISDIR(st.st_mode)) return tl::unexpected(read_error(EISDIR));
    if (!S_ISREG(st.st_mode)) return tl::unexpected(FileReadError{EINVAL, "not a regular file"});
    const auto size = static_cast<std::uintmax_t>(st.st_size);
    if (size > max_bytes) return tl::unexpected(too_large(size, max_bytes));
    std::string text;
    text.reserve(static_cast<std::size_t>(size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return tl::unexpected(read_error(errno));
        }
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > max_bytes) return tl::unexpected(too_large(text.size(), max_bytes));
    }
    return text;
}

fs::path lock_path_for(const fs::path& file) {
    return fs::path(file.string() + ".lock");
}

tl::expected<ConfigFileLock, int> ConfigFileLock::acquire(const fs::path& file, mode_t mode) {
    const fs::path lock = lock_path_for(file);
    int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
        // The umask must not take the group's grant away: every member saves under this lock.
        ::fchmod(fd, mode);
    } else if (errno == EEXIST) {
        fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
        // flock needs no write access: a lock file another member created may be read-only here.
        if (fd < 0 && errno == EACCES) fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) return tl::unexpected(errno);
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        ::close(fd);
        return tl::unexpected(err);
    }
    return ConfigFileLock(fd);
}

ConfigFileLock::ConfigFileLock(ConfigFileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

ConfigFileLock::~ConfigFileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

tl::expected<fs::path, int> write_temporary_beside(const fs::path& file, std::string_view data,
                                                   mode_t mode) {
    std::string name = file.string() + ".tmp-XXXXXX";
    Fd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.get() < 0) return tl::unexpected(errno);
    const fs::path tmp(name);
    auto fail = [&](int err) {
        ::unlink(tmp.c_str());
        return tl::unexpected(err);
    };
    if (::fchmod(fd.get(), mode) != 0) return fail(errno);
    if (int err = write_all(fd.get(), data); err != 0) return fail(err);
    // The rename must never put a file in place whose bytes are not on the disk yet.
    if (::fsync(fd.get()) != 0) return fail(errno);
    if (::close(fd.release()) != 0) return fail(errno);
    return tmp;
}

tl::expected<void, int> replace_with(const fs::path& tmp, const fs::path& file) {
    if (::rename(tmp.c_str(), file.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return tl::unexpected(err);
    }
    sync_folder(file.parent_path());
    return {};
}

int remove_stale_temporaries(const fs::path& file) {
    const std::string file_name = file.filename().string();
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!is_temporary_of(it->path().filename().string(), file_name)) continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

}  // namespace quorvel
