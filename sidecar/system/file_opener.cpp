#include "system/file_opener.h"

#include <gio/gio.h>

#include <system_error>

#include <fmt/format.h>

#include "logging/sidecar_log.h"

namespace quorvel::fax_sidecar {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "fax_sidecar::open";

// Compares whole path components, not characters: /data/tmp holds /data/tmp/a.pdf but not
// /data/tmpfile. The root itself counts as inside.
bool inside(const fs::path& path, const fs::path& root) {
    auto [root_end, path_it] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return root_end == root.end();
}

std::string file_uri(const fs::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    std::string out = uri != nullptr ? uri : "";
    // GLib hands over both the string and the file object, so they are released here once the text
    // is copied.
    g_free(uri);
    g_object_unref(file);
    return out;
}

// What the user reads when the desktop would not open `path`. GIO's own words for a missing
// handler ("No application is registered as handling this file") speak of registration, which
// means nothing to a user; the log keeps them.
std::string launch_failure_text(const GError* error, const fs::path& path) {
    if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED)) {
        std::error_code ec;
        return fs::is_directory(path, ec) ? "No application on this computer can open folders."
                                          : "No application on this computer can open this kind "
                                            "of file.";
    }
    return error != nullptr ? error->message : "The desktop could not open it.";
}

class GioFileOpener final : public FileOpener {
  public:
    tl::expected<void, std::string> open_path(const fs::path& path) override {
        std::string uri = file_uri(path);
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
            std::string text = launch_failure_text(error, path);
            slog::warn(kTarget, "cannot open {}: {}", path.string(),
                       error != nullptr ? error->message : "unknown error");
            if (error != nullptr) g_error_free(error);
            return tl::unexpected(std::move(text));
        }
        slog::info(kTarget, "opened {}", path.string());
        return {};
    }
};

// Stands in under test hooks: it logs the URI, launches nothing and reports success.
class LoggingFileOpener final : public FileOpener {
  public:
    tl::expected<void, std::string> open_path(const fs::path& path) override {
        slog::info(kTarget, "open (test hook): {}", file_uri(path));
        return {};
    }
};

}  // namespace

tl::expected<fs::path, std::string> resolve_openable(std::string_view requested,
                                                     const std::vector<fs::path>& roots) {
    if (requested.empty()) return tl::unexpected(std::string("no path given"));
    if (requested.find("://") != std::string_view::npos || requested.rfind("file:", 0) == 0) {
        return tl::unexpected(std::string("only local files can be opened, not links"));
    }
    fs::path path(requested);
    if (!path.is_absolute())
        return tl::unexpected(fmt::format("not an absolute path: {}", requested));
    std::error_code ec;
    // Resolves symbolic links and "..", so a link inside a root that points elsewhere is judged by
    // its target. It fails when the path does not exist.
    fs::path real = fs::canonical(path, ec);
    if (ec) return tl::unexpected(fmt::format("no such file or folder: {}", requested));
    auto status = fs::status(real, ec);
    if (ec || !(fs::is_regular_file(status) || fs::is_directory(status))) {
        return tl::unexpected(fmt::format("not a regular file or folder: {}", requested));
    }
    for (const auto& root : roots) {
        // An unset folder arrives as an empty path and must not match anything.
        if (root.empty()) continue;
        // Roots are made canonical too, or one reached through a link would never match. One that
        // does not exist is skipped.
        fs::path real_root = fs::canonical(root, ec);
        if (ec) continue;
        if (inside(real, real_root)) return real;
    }
    return tl::unexpected(
        fmt::format("{} is outside the folders Quorvel keeps its files in", requested));
}

std::unique_ptr<FileOpener> FileOpener::create(bool test_hooks) {
    if (test_hooks) return std::make_unique<LoggingFileOpener>();
    return std::make_unique<GioFileOpener>();
}

}  // namespace quorvel::fax_sidecar
