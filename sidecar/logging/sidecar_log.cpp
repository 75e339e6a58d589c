#include "logging/sidecar_log.h"

#include "common/log.h"

#include <atomic>
#include <memory>
#include <mutex>

#include <spdlog/details/file_helper.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "platform/private_files.h"
#include "util/text.h"

namespace quorvel::fax_sidecar::slog {

namespace fs = std::filesystem;

namespace {

std::string_view level_word(spdlog::level::level_enum l) {
    switch (l) {
        case spdlog::level::err:
        case spdlog::level::critical:
            return "ERROR";
        case spdlog::level::warn:
            return "WARNING";
        case spdlog::level::info:
            return "INFO";
        default:
            return "DEBUG";
    }
}

class LevelWordFlag final : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        auto word = level_word(msg.level);
        dest.append(word.data(), word.data() + word.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LevelWordFlag>();
    }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
    auto f = std::make_unique<spdlog::pattern_formatter>();
    f->add_flag<LevelWordFlag>('*').set_pattern("%Y-%m-%d %H:%M:%S [%*] %v");
    return f;
}

// A size-rotated file that is flushed after every record, so `read_log_tail` sees each line as
// soon as it is written. Rotation shifts fax-sidecar.log to fax-sidecar.1.log and so on.
class RotatingSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    explicit RotatingSink(LogOptions options) : options_(std::move(options)) {
        file_.open(options_.file, false);
        make_private_file(options_.file);
        size_ = file_.size();
    }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t buf;
        formatter_->format(msg, buf);
        // The size is that of the formatted record, line end included. An empty file is not
        // rotated, so a record longer than max_bytes is still written. With max_bytes 1000, 900
        // plus 150 rotates first, while 950 plus 50 stays.
        if (size_ > 0 && size_ + buf.size() > options_.max_bytes) rotate();
        file_.write(buf);
        size_ += buf.size();
        file_.flush();
    }
    void flush_() override { file_.flush(); }

  private:
    fs::path numbered(int n) const {
        fs::path p = options_.file;
        // replace_extension supplies the dot before the number: "1.log" turns fax-sidecar.log into
        // fax-sidecar.1.log.
        return p.replace_extension(fmt::format("{}{}", n, options_.file.extension().string()));
    }

    void rotate() {
        file_.close();
        std::error_code ec;
        fs::remove(numbered(options_.kept_files), ec);
        for (int n = options_.kept_files - 1; n >= 1; --n)
            fs::rename(numbered(n), numbered(n + 1), ec);
        if (options_.kept_files >= 1) {
            fs::rename(options_.file, numbered(1), ec);
        } else {
            fs::remove(options_.file, ec);
        }
        file_.open(options_.file, true);
        make_private_file(options_.file);
        size_ = 0;
    }

    LogOptions options_;
    spdlog::details::file_helper file_;
    std::uint64_t size_ = 0;
};

std::atomic<Level> g_level{Level::Debug};

std::mutex g_logger_lock;
std::shared_ptr<spdlog::logger> g_logger;

std::shared_ptr<spdlog::logger> make_stderr_logger() {
    auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    sink->set_formatter(make_formatter());
    auto logger = std::make_shared<spdlog::logger>("fax-sidecar", sink);
    // spdlog's own default is info; trace lets every record through, leaving g_level as the one
    // filter.
    logger->set_level(spdlog::level::trace);
    return logger;
}

std::shared_ptr<spdlog::logger> current_logger() {
    std::lock_guard guard(g_logger_lock);
    if (!g_logger) g_logger = make_stderr_logger();
    return g_logger;
}

spdlog::level::level_enum to_spd(Level l) {
    switch (l) {
        case Level::Error:
            return spdlog::level::err;
        case Level::Warning:
            return spdlog::level::warn;
        case Level::Info:
            return spdlog::level::info;
        case Level::Debug:
            return spdlog::level::debug;
    }
    return spdlog::level::debug;
}

}  // namespace

void start_log(const LogOptions& options) {
    std::shared_ptr<spdlog::logger> logger;
    try {
        auto sink = std::make_shared<RotatingSink>(options);
        sink->set_formatter(make_formatter());
        logger = std::make_shared<spdlog::logger>("fax-sidecar", sink);
        logger->set_level(spdlog::level::trace);
    } catch (const spdlog::spdlog_ex& e) {
        // Reported through the logger already in place, which stays in use. This has to run before
        // g_logger_lock is taken below, because current_logger() locks the same non-recursive
        // mutex.
        current_logger()->error("fax_sidecar::log: cannot open log file {}: {}",
                                options.file.string(), e.what());
        return;
    }
    std::lock_guard guard(g_logger_lock);
    g_logger = std::move(logger);
}

void stop_log() {
    std::lock_guard guard(g_logger_lock);
    if (g_logger) g_logger->flush();
    // The old log file closes when the last holder of its logger lets go, which may be a writer
    // still inside write().
    g_logger = make_stderr_logger();
}

Level parse_level(std::string_view setting) {
    auto s = ascii_lower(trim_view(setting));
    if (s == "error") return Level::Error;
    if (s == "warning" || s == "warn") return Level::Warning;
    if (s == "info") return Level::Info;
    // An unknown or blank setting gives Debug, the same level g_level starts with.
    return Level::Debug;
}

void set_level(Level l) {
    g_level.store(l);
}
Level level() {
    return g_level.load();
}

void write(Level l, std::string_view target, std::string message) {
    // Compares the numeric values, so the order of Level's members decides what is dropped.
    if (static_cast<int>(l) > static_cast<int>(g_level.load())) return;
    quorvel::log::keep_on_one_line(message);
    // The message is passed as an argument, not as the format, so braces in it are printed as they
    // are.
    current_logger()->log(to_spd(l), "{}: {}", target, message);
}

}  // namespace quorvel::fax_sidecar::slog
