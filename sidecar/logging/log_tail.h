#pragma once
// Reads the log for the page's log viewer: the last N lines, or every line after a position the
// viewer got from an earlier answer. When the file has been rotated since that answer, the
// position belongs to the old file and the reading starts over at the new file's first line.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::fax_sidecar {

struct LogTail {
    std::vector<std::string> lines;
    std::uint64_t total_lines = 0;
    std::string error;  // empty when the file was read (or does not exist yet)
};

class LogTailReader {
  public:
    explicit LogTailReader(std::filesystem::path file) : file_(std::move(file)) {}

    const std::filesystem::path& path() const { return file_; }

    LogTail last_lines(std::uint64_t count);
    LogTail after_line(std::uint64_t position);

  private:
    struct Snapshot {
        std::vector<std::string> lines;
        std::uint64_t file_id = 0;  // inode: a rotation gives the log a new file
        std::string error;
    };
    Snapshot read() const;
    void remember(std::uint64_t total, std::uint64_t file_id);

    std::filesystem::path file_;
    std::mutex lock_;
    std::optional<std::uint64_t> last_total_;
    std::uint64_t last_file_id_ = 0;
};

}  // namespace quorvel::fax_sidecar
