/*
 * Decides whether a file the page names may be handed out, and reads it if so. own_files gathers
 * the program's folders and files from the method context. open_page_document resolves the
 * requested path, refuses it when is_own matches, then reads the bytes and hands them on only if
 * their content is a known document kind. The ownership check compares resolved paths, so
 * resolving has to come first.
 */
#include "documents/page_documents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "platform/data_protection.h"
#include "server/method_context.h"
#include "settings/sidecar_config.h"
#include "settings/sidecar_paths.h"

namespace quorvel::fax_sidecar {

namespace {

namespace fs = std::filesystem;

// Compares whole path components, so /a/bc is not inside /a/b, while a folder counts as inside
// itself. Both paths must be resolved already, or a leftover ".." or link would make the
// comparison meaningless.
bool inside(const fs::path& path, const fs::path& root) {
    auto [root_end, path_it] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return root_end == root.end();
}

// Links resolved; a folder that does not exist (yet) holds nothing.
std::optional<fs::path> real(const fs::path& p) {
    std::error_code ec;
    fs::path r = fs::canonical(p, ec);
    if (ec) return std::nullopt;
    return r;
}

// The file rules come first, so an open folder does not exempt a listed file. Listed files are
// resolved by their parent folder only, so their names are protected even before the files exist.
bool is_own(const fs::path& file, const OwnFiles& own) {
    for (const auto& f : own.files) {
        auto folder = real(f.parent_path());
        if (!folder || file.parent_path() != *folder) continue;
        if (file.filename().string().rfind(f.filename().string(), 0) == 0) return true;
    }
    const bool in_own_folder = std::any_of(own.folders.begin(), own.folders.end(), [&](auto& f) {
        auto r = real(f);
        return r && inside(file, *r);
    });
    if (!in_own_folder) return false;
    return std::none_of(own.open_folders.begin(), own.open_folders.end(), [&](auto& f) {
        auto r = real(f);
        return r && inside(file, *r);
    });
}

tl::unexpected<DocumentRefusal> refuse(bool missing, std::string text) {
    return tl::unexpected(DocumentRefusal{missing, std::move(text)});
}

}  // namespace

OwnFiles own_files(const MethodContext& ctx) {
    OwnFiles own;
    // Either pointer may be null; its entries are then left out, and the machine key is still
    // listed.
    if (ctx.paths != nullptr) {
        own.folders.push_back(ctx.paths->data_dir.parent_path());
        own.folders.push_back(ctx.paths->log_dir);
        own.open_folders.push_back(ctx.paths->temp_dir());
    }
    if (ctx.config != nullptr) {
        own.folders.push_back(ctx.config->device().path().parent_path());
        own.files.push_back(ctx.config->global().path());
    }
    own.files.push_back(machine_key_path());
    return own;
}

tl::expected<PageDocument, DocumentRefusal> open_page_document(std::string_view requested,
                                                               const OwnFiles& own, bool read_all,
                                                               std::uintmax_t max_bytes) {
    const fs::path path(requested);
    if (requested.empty() || !path.is_absolute()) {
        return refuse(true, fmt::format("no such file: {}", requested));
    }
    auto resolved = real(path);
    if (!resolved) return refuse(true, fmt::format("no such file: {}", requested));
    if (is_own(*resolved, own)) {
        return refuse(false, fmt::format("{} is one of Quorvel's own files", requested));
    }
    // The resolved name is opened without following a link put there since.
    const int fd = ::open(resolved->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return refuse(true, fmt::format("no such file: {}", requested));
    struct stat st {};
    // O_NONBLOCK lets the open of a FIFO return at once instead of waiting for a writer; this
    // check on the open descriptor then turns it away, along with folders and devices.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return refuse(true, fmt::format("no such file: {}", requested));
    }
    if (read_all && static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
        ::close(fd);
        return refuse(false, "the file is too large to preview");
    }
    // Without read_all, at most 16 bytes are fetched for the kind check and max_bytes plays no
    // part. If the file shrinks after fstat, the loop ends early and resize drops the zero
    // padding; if it grows, only the size seen is read.
    std::string bytes(read_all ? static_cast<std::size_t>(st.st_size) : 16, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return refuse(false, fmt::format("cannot read {}", requested));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(got);
    auto kind = sniff_document_kind(bytes);
    if (!kind) {
        return refuse(false,
                      fmt::format("{} is not a PDF or a JPEG, PNG or TIFF picture", requested));
    }
    return PageDocument{std::move(*resolved), *kind, std::move(bytes)};
}

}  // namespace quorvel::fax_sidecar
