#pragma once
// The log file: one file with a fixed name; when the next record would take it past its size
// limit it is renamed <base>_YYYY-MM-DD_HH-MM-SS.log (UTC) and kept, and a new file is begun.
// Nothing is ever deleted.
#include <spdlog/sinks/base_sink.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <tl/expected.hpp>

namespace quorvel::log {

class LogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    static tl::expected<std::shared_ptr<LogFileSink>, std::string> open(
        const std::filesystem::path& folder, const std::string& base_name,
        std::uintmax_t max_bytes);
    ~LogFileSink() override;

    const std::filesystem::path& path() const { return path_; }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    LogFileSink(std::filesystem::path folder, std::string base_name, std::uintmax_t max_bytes);
    bool reopen();
    void rotate();

    std::filesystem::path folder_;
    std::string base_name_;
    std::filesystem::path path_;
    std::uintmax_t max_bytes_;
    std::uintmax_t size_ = 0;
    std::FILE* file_ = nullptr;
};

}  // namespace quorvel::log
