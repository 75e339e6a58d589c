#include "common/log_file_sink.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "common/time_format.h"
#include "platform/private_files.h"

namespace quorvel::log {

namespace {

std::string utc_stamp() {
    // "2026-05-01T09:30:00..." -> "2026-05-01_09-30-00"
    std::string t = format_rfc3339(
        std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()));
    // Characters 0 to 9 are the date and 11 to 18 the time; cutting there drops the T and whatever
    // follows the seconds. Colons are then replaced from index 11, just past the underscore.
    std::string out = t.substr(0, 10) + "_" + t.substr(11, 8);
    for (std::size_t i = 11; i < out.size(); ++i) {
        if (out[i] == ':') out[i] = '-';
    }
    return out;
}

}  // namespace

LogFileSink::LogFileSink(std::filesystem::path folder, std::string base_name,
                         std::uintmax_t max_bytes)
    : folder_(std::move(folder)),
      base_name_(std::move(base_name)),
      path_(folder_ / (base_name_ + ".log")),
      max_bytes_(max_bytes) {}

LogFileSink::~LogFileSink() {
    if (file_ != nullptr) std::fclose(file_);
}

tl::expected<std::shared_ptr<LogFileSink>, std::string> LogFileSink::open(
    const std::filesystem::path& folder, const std::string& base_name, std::uintmax_t max_bytes) {
    // The log names recipients and documents: the owner's alone, like the rest of our data.
    if (std::error_code ec = make_private_folder(folder)) {
        return tl::unexpected(
            fmt::format("cannot create log folder {}: {}", folder.string(), ec.message()));
    }
    std::shared_ptr<LogFileSink> sink(new LogFileSink(folder, base_name, max_bytes));
    if (!sink->reopen()) {
        return tl::unexpected(
            fmt::format("cannot open log file {}: {}", sink->path_.string(), std::strerror(errno)));
    }
    return sink;
}

bool LogFileSink::reopen() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = std::fopen(path_.c_str(), "ab");
    if (file_ == nullptr) return false;
    ::fchmod(::fileno(file_), 0600);
    std::error_code ec;
    const auto size = std::filesystem::file_size(path_, ec);
    size_ = ec ? 0 : size;
    return true;
}

void LogFileSink::rotate() {
    const std::string stamp = utc_stamp();
    std::filesystem::path kept = folder_ / fmt::format("{}_{}.log", base_name_, stamp);
    // Two rotations within one second must not overwrite the first one's file.
    for (int n = 1; std::filesystem::exists(kept); ++n) {
        kept = folder_ / fmt::format("{}_{}-{}.log", base_name_, stamp, n);
    }
    // The file is closed before the rename so that buffered bytes land in the kept file and reopen
    // starts with a fresh handle.
    std::fclose(file_);
    file_ = nullptr;
    std::error_code ec;
    std::filesystem::rename(path_, kept, ec);
    // When the rename fails the records keep going to the full file rather than nowhere.
    reopen();
}

void LogFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    // With a limit of 100 and 90 bytes present, a 10-byte line still fits and an 11-byte line
    // rotates. An empty file is never rotated, so a line longer than the limit gets written whole.
    if (size_ > 0 && size_ + line.size() > max_bytes_) rotate();
    if (file_ == nullptr && !reopen()) return;
    const std::size_t written = std::fwrite(line.data(), 1, line.size(), file_);
    size_ += written;
}

void LogFileSink::flush_() {
    if (file_ != nullptr) std::fflush(file_);
}

}  // namespace quorvel::log
