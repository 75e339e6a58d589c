#pragma once
// Whole-file reads and crash-safe whole-file writes for the sidecar's own small files.
#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace quorvel::fax_sidecar {

// Writes `content` to a temporary file beside `path`, flushes it to disk and renames it over
// `path`, so a reader sees the old file or the new one, never half of one. Creates the folder.
tl::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                      std::string_view content);

// Removes what writes of ours cut short left in `folder`: files named "<name>.<pid>.tmp" whose
// process is gone. The number of files removed.
int remove_leftover_temp_files(const std::filesystem::path& folder);

// Writes `content` to `path`, a fresh file of ours that nothing reads yet, replacing what it held.
tl::expected<void, std::string> write_whole_file(const std::filesystem::path& path,
                                                 std::string_view content);

// The whole file; an error text when it cannot be read (a missing file included).
tl::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace quorvel::fax_sidecar
