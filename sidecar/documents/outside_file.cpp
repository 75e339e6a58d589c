#include "documents/outside_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace quorvel::fax_sidecar {

namespace fs = std::filesystem;

namespace {

std::mutex g_own_lock;
OwnFiles g_own;

bool same_or_inside(const fs::path& path, const fs::path& root) {
    auto [root_end, path_it] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return root_end == root.end();
}

void add_id(std::set<FileId>& ids, const fs::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ids.insert({st.st_dev, st.st_ino});
}

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

tl::unexpected<OutsideRefusal> refuse(OutsideProblem problem, std::string detail = {}) {
    return tl::unexpected(OutsideRefusal{problem, std::move(detail)});
}

}  // namespace

std::set<FileId> own_file_ids(const OwnFiles& own) {
    std::set<FileId> ids;
    std::vector<fs::path> open;
    for (const auto& f : own.open_folders) {
        std::error_code ec;
        open.push_back(fs::weakly_canonical(f, ec));
    }
    for (const auto& given : own.folders) {
        std::error_code ec;
        const fs::path folder = fs::weakly_canonical(given, ec);
        if (ec) continue;
        // Links inside our folders are not followed: what they point at is not ours.
        for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
             it.increment(ec)) {
            if (std::any_of(open.begin(), open.end(),
                            [&](const fs::path& o) { return same_or_inside(it->path(), o); })) {
                it.disable_recursion_pending();
                continue;
            }
            add_id(ids, it->path());
        }
    }
    for (const auto& file : own.files) {
        const std::string name = file.filename().string();
        std::error_code ec;
        for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end;
             it.increment(ec)) {
            if (it->path().filename().string().rfind(name, 0) == 0) add_id(ids, it->path());
        }
    }
    return ids;
}

void set_process_own_files(OwnFiles own) {
    std::lock_guard guard(g_own_lock);
    g_own = std::move(own);
}

OwnFiles process_own_files() {
    std::lock_guard guard(g_own_lock);
    return g_own;
}

tl::expected<OutsideFile, OutsideRefusal> read_outside_file(const fs::path& path,
                                                            std::uintmax_t max_bytes,
                                                            const OwnFiles& own) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return refuse(OutsideProblem::Missing, std::strerror(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return refuse(OutsideProblem::Unreadable, std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return refuse(OutsideProblem::NotPlainFile);
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
        return refuse(OutsideProblem::TooLarge);
    }
    const FileId id{st.st_dev, st.st_ino};
    if (own_file_ids(own).contains(id)) return refuse(OutsideProblem::OwnFile);

    OutsideFile out;
    out.id = id;
    // One byte more than it says it holds, so its end is seen without growing the buffer.
    out.bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t got = 0;
    // The file may grow while it is read: never more than the bound, however large it gets.
    for (;;) {
        if (got == out.bytes.size()) {
            if (got > max_bytes) return refuse(OutsideProblem::TooLarge);
            out.bytes.resize(std::min<std::uintmax_t>(max_bytes + 1, got + 64 * 1024));
        }
        const ssize_t n = ::read(fd.get(), out.bytes.data() + got, out.bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return refuse(OutsideProblem::Unreadable, std::strerror(errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > max_bytes) return refuse(OutsideProblem::TooLarge);
    out.bytes.resize(got);
    return out;
}

}  // namespace quorvel::fax_sidecar
