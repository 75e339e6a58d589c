#pragma once
// The file steps of the configuration stores: a bounded read, a lock shared by every process
// that saves one file, and the private temporary file a save writes before its rename.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace quorvel {

// No real configuration comes near this; a bigger file is taken for a broken one, so a stray
// file cannot make each process that reads it hold gigabytes.
inline constexpr std::size_t kMaxConfigFileBytes = 1024 * 1024;

struct FileReadError {
    int code = 0;      // errno; EFBIG for a file past the bound
    std::string text;  // the system's text, or how large the file is
};

// The whole regular file at `path`, refused past `max_bytes` (judged by fstat before anything is
// read, and again while reading, in case the file grows meanwhile).
tl::expected<std::string, FileReadError> read_bounded_file(const std::filesystem::path& path,
                                                           std::size_t max_bytes);

// An exclusive lock on "<file>.lock" beside `file`, held across processes until destroyed. Only
// one save of a file runs at a time, whichever process makes it.
class ConfigFileLock {
  public:
    // Creates the lock file with `mode` (before the umask) when it is missing. Fails with the
    // errno of the open.
    static tl::expected<ConfigFileLock, int> acquire(const std::filesystem::path& file,
                                                     mode_t mode);
    ConfigFileLock(ConfigFileLock&& other) noexcept;
    ConfigFileLock& operator=(ConfigFileLock&&) = delete;
    ~ConfigFileLock();

  private:
    explicit ConfigFileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

std::filesystem::path lock_path_for(const std::filesystem::path& file);

// Writes `data` to a new file "<file>.tmp-XXXXXX" beside `file` with `mode`, flushed to disk; the
// caller renames it into place. Nothing is left behind on failure.
tl::expected<std::filesystem::path, int> write_temporary_beside(const std::filesystem::path& file,
                                                                std::string_view data, mode_t mode);

// Renames `tmp` over `file` and flushes the folder; `tmp` is removed when the rename fails.
tl::expected<void, int> replace_with(const std::filesystem::path& tmp,
                                     const std::filesystem::path& file);

// Removes the temporary files that saves of `file` cut short left beside it ("<file>.tmp", and
// "<file>.tmp-XXXXXX"). Only safe under the file's lock: a save in progress holds it.
int remove_stale_temporaries(const std::filesystem::path& file);

}  // namespace quorvel
