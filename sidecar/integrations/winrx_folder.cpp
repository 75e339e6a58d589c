#include "integrations/winrx_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "common/json.h"
#include "documents/outside_file.h"

namespace quorvel::fax_sidecar {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kMaxRequestBytes = 64 * 1024;

bool same_ascii_nocase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// Scans the names instead of testing one path, since a mounted drive may be case-sensitive and
// hold the marker in other letter case. A directory that cannot be read counts as unmarked.
bool holds_marker(const fs::path& dir) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (same_ascii_nocase(it->path().filename().string(), kWinRxMarker)) return true;
    }
    return false;
}

// Only a plain file name: a request may not point Quorvel at files elsewhere.
bool plain_file_name(const std::string& name) {
    // A JSON string can carry a NUL, at which c_str() would cut the name short, so the file opened
    // would not be the one checked. "sub/a.pdf" and "C:a.pdf" fail, "a..b.pdf" passes.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\:") == std::string::npos && name.find('\0') == std::string::npos;
}

// An open file that closes itself.
class OpenFile {
  public:
    explicit OpenFile(int fd) : fd_(fd) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

  private:
    int fd_;
};

// Opens a plain file for reading: never a FIFO or device, which could stall or never end, and,
// unless `follow_link`, not a link either.
tl::expected<std::unique_ptr<OpenFile>, std::string> open_plain_file(const fs::path& p,
                                                                     bool follow_link) {
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
    auto file = std::make_unique<OpenFile>(::open(p.c_str(), flags));
    if (file->fd() < 0) return tl::unexpected(std::string(std::strerror(errno)));
    struct stat st {};
    if (::fstat(file->fd(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return tl::unexpected(std::string("not a plain file"));
    }
    return file;
}

// The file's text, stopping once it is longer than `limit`.
tl::expected<std::string, std::string> read_up_to(const OpenFile& file, std::size_t limit) {
    std::string out;
    char chunk[16 * 1024];
    // Reading goes on at exactly `limit`, so the result can exceed it by up to one chunk, which is
    // how the caller sees an oversized file. With 65536, four full reads reach the limit and a
    // fifth decides: no bytes means it fits.
    while (out.size() <= limit) {
        const ssize_t n = ::read(file.fd(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return tl::unexpected(std::string(std::strerror(errno)));
        if (n == 0) break;
        out.append(chunk, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace

std::vector<fs::path> default_winrx_roots() {
    std::vector<fs::path> roots;
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        roots.emplace_back(home);
    }
    std::vector<fs::path> mount_parents{"/mnt", "/media"};
    if (const char* user = std::getenv("USER"); user != nullptr && *user != '\0') {
        mount_parents.push_back(fs::path("/media") / user);
        mount_parents.push_back(fs::path("/run/media") / user);
    }
    // The search looks only one level into a root, so the directories below a parent become roots
    // themselves: /mnt/c makes /mnt/c/WinRx findable. A parent that does not exist sets ec and
    // adds nothing.
    for (const auto& parent : mount_parents) {
        std::error_code ec;
        for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
            if (is_dir(it->path())) roots.push_back(it->path());
        }
    }
    return roots;
}

std::vector<WinRxCandidate> find_winrx_folders(const fs::path& configured,
                                               const std::vector<fs::path>& roots) {
    std::vector<WinRxCandidate> out;
    std::set<fs::path> seen;
    auto add = [&](const fs::path& p) {
        std::error_code ec;
        fs::path canonical = fs::weakly_canonical(p, ec);
        if (ec) canonical = p;
        // Two spellings of a folder, or a link to it, share one canonical path, so only the first
        // is kept, under the path it was found by.
        if (!seen.insert(canonical).second) return;
        out.push_back({p, holds_marker(p)});
    };
    if (!configured.empty() && is_dir(configured)) add(configured);
    for (const auto& root : roots) {
        std::vector<fs::path> found;
        std::error_code ec;
        for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            if (same_ascii_nocase(it->path().filename().string(), "WinRx") && is_dir(it->path())) {
                found.push_back(it->path());
            }
        }
        // Directory order is unspecified; sorting within a root keeps the answer stable while the
        // roots keep their own order.
        std::sort(found.begin(), found.end());
        for (const auto& f : found) add(f);
    }
    return out;
}

std::vector<fs::path> pending_requests(const fs::path& winrx) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(winrx / kFaxRequestFolder, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code type_ec;
        if (it->path().extension() == ".json" && it->is_regular_file(type_ec)) {
            out.push_back(it->path());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

tl::expected<FaxRequest, std::string> read_fax_request(const fs::path& request) {
    std::error_code ec;
    // Bounded by what is read, not by a size looked up before: the file may still be growing.
    auto file = open_plain_file(request, true);
    if (!file) return tl::unexpected(fmt::format("cannot read: {}", file.error()));
    auto text = read_up_to(**file, kMaxRequestBytes);
    if (!text) return tl::unexpected(fmt::format("cannot read: {}", text.error()));
    if (text->size() > kMaxRequestBytes) {
        return tl::unexpected(std::string("the request is too large"));
    }
    // With exceptions off, malformed text parses to a discarded value, which is not an object and
    // so is refused by the next check.
    Json j = Json::parse(*text, nullptr, false);
    if (!j.is_object()) return tl::unexpected(std::string("the request is not a JSON object"));

    FaxRequest r;
    r.request = request;
    // A missing member and one that is not a string both read as empty. Only `document` is refused
    // for that here; an empty `to_number` goes through to the caller.
    auto text_member = [&](const char* key) {
        auto it = j.find(key);
        return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    r.to_number = text_member("to_number");
    r.caller_id = text_member("caller_id");
    const std::string document = text_member("document");
    if (!plain_file_name(document)) {
        return tl::unexpected(std::string("document must name a file beside the request"));
    }
    r.document = request.parent_path() / document;
    auto status = fs::symlink_status(r.document, ec);
    if (ec || !fs::is_regular_file(status)) {
        return tl::unexpected(fmt::format("the document {} is missing", document));
    }
    return r;
}

tl::expected<void, CopyFailure> copy_fax_document(const FaxRequest& request, const fs::path& to,
                                                  std::uintmax_t limit) {
    auto from = open_plain_file(request.document, false);
    if (!from) return tl::unexpected(CopyFailure{from.error()});
    const auto too_large = [&] {
        return tl::unexpected(
            CopyFailure{limit >= kMiB && limit % kMiB == 0
                            ? fmt::format("the document is larger than {} MiB", limit / kMiB)
                            : fmt::format("the document is larger than {} bytes", limit),
                        true});
    };
    struct stat st {};
    if (::fstat((*from)->fd(), &st) != 0) {
        return tl::unexpected(CopyFailure{std::strerror(errno)});
    }
    if (static_cast<std::uintmax_t>(st.st_size) > limit) return too_large();
    if (own_file_ids(process_own_files()).contains(FileId{st.st_dev, st.st_ino})) {
        return tl::unexpected(CopyFailure{"the document is one of Quorvel's own files", true});
    }
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    char chunk[64 * 1024];
    std::uintmax_t copied = 0;
    while (out) {
        const ssize_t n = ::read((*from)->fd(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return tl::unexpected(CopyFailure{std::strerror(errno)});
        if (n == 0) break;
        copied += static_cast<std::uintmax_t>(n);
        if (copied > limit) return too_large();
        out.write(chunk, n);
    }
    out.close();
    if (!out) return tl::unexpected(CopyFailure{fmt::format("cannot write {}", to.string())});
    return {};
}

bool remove_fax_request(const fs::path& request) {
    auto r = read_fax_request(request);
    std::error_code ec;
    // The document's name is known only from the request, so the request is read first; one that
    // does not read is deleted alone. The next call overwrites ec, leaving the result to speak for
    // the request only.
    if (r) fs::remove(r->document, ec);
    fs::remove(request, ec);  // already gone counts as removed
    return !ec;
}

}  // namespace quorvel::fax_sidecar
