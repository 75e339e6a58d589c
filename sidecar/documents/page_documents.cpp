#include "documents/page_documents.h"

#include <algorithm>

#include <fmt/format.h>

#include "documents/bounded_reads.h"
#include "documents/document_limits.h"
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

OwnFiles own_files(const SidecarPaths* paths, const SidecarConfig* config) {
    OwnFiles own;
    if (paths != nullptr) {
        own.folders.push_back(paths->data_dir.parent_path());
        own.folders.push_back(paths->log_dir);
        own.open_folders.push_back(paths->temp_dir());
    }
    if (config != nullptr) {
        own.folders.push_back(config->device().path().parent_path());
        own.files.push_back(config->global().path());
    }
    own.files.push_back(machine_key_path());
    return own;
}

OwnFiles own_files(const MethodContext& ctx) {
    return own_files(ctx.paths, ctx.config);
}

namespace {

tl::expected<PageDocument, DocumentRefusal> open_now(std::string_view requested,
                                                     const OwnFiles& own,
                                                     std::uintmax_t max_bytes) {
    const fs::path path(requested);
    if (requested.empty() || !path.is_absolute()) {
        return refuse(true, fmt::format("no such file: {}", requested));
    }
    auto resolved = real(path);
    if (!resolved) return refuse(true, fmt::format("no such file: {}", requested));
    const std::string own_text = fmt::format("{} is one of Quorvel's own files", requested);
    if (is_own(*resolved, own)) return refuse(false, own_text);
    // What the name led to a moment ago is only a hint: the file judged and read is the one the
    // descriptor holds.
    auto file = read_outside_file(path, max_bytes, own);
    if (!file) {
        switch (file.error().problem) {
            case OutsideProblem::Missing:
            case OutsideProblem::NotPlainFile:
                return refuse(true, fmt::format("no such file: {}", requested));
            case OutsideProblem::TooLarge:
                return refuse(false,
                              fmt::format("{} is larger than {} MiB", requested, max_bytes / kMiB));
            case OutsideProblem::OwnFile:
                return refuse(false, own_text);
            case OutsideProblem::Unreadable:
                return refuse(false, fmt::format("cannot read {}", requested));
        }
    }
    auto kind = sniff_document_kind(file->bytes);
    if (!kind) {
        return refuse(false,
                      fmt::format("{} is not a PDF or a JPEG, PNG or TIFF picture", requested));
    }
    return PageDocument{std::move(*resolved), *kind, std::move(file->bytes)};
}

}  // namespace

tl::expected<PageDocument, DocumentRefusal> open_page_document(std::string_view requested,
                                                               const OwnFiles& own,
                                                               std::uintmax_t max_bytes) {
    using Opened = tl::expected<PageDocument, DocumentRefusal>;
    // Even looking the name up may wait on a folder that does not answer.
    auto opened = outside_reads().run<Opened>(
        [name = std::string(requested), own, max_bytes] { return open_now(name, own, max_bytes); },
        kOutsideReadWait);
    if (!opened)
        return refuse(false, fmt::format("{} cannot be read: {}", requested, kNotAnswering));
    return std::move(*opened);
}

}  // namespace quorvel::fax_sidecar
