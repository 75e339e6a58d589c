#pragma once
// Opening a file or folder with the desktop's default handler. Only local paths inside the
// folders the sidecar itself writes (its data folder, the log folder, the configured save folder)
// are opened, so a path from a reply can never launch an arbitrary program, URL or document.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace quorvel::fax_sidecar {

// The canonical form of `requested` when it names an existing regular file or folder inside one
// of `roots` (symbolic links resolved before the check); else the reason it may not be opened.
tl::expected<std::filesystem::path, std::string> resolve_openable(
    std::string_view requested, const std::vector<std::filesystem::path>& roots);

class FileOpener {
  public:
    virtual ~FileOpener() = default;
    // Hands the local path, as one file URI, to the default handler; never through a shell.
    virtual tl::expected<void, std::string> open_path(const std::filesystem::path& path) = 0;
    tl::expected<void, std::string> open_folder(const std::filesystem::path& dir) {
        return open_path(dir);
    }

    // GIO's default-handler launch; with test hooks, one that only logs the URI it would open.
    static std::unique_ptr<FileOpener> create(bool test_hooks);
};

}  // namespace quorvel::fax_sidecar
