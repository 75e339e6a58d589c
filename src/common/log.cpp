/*
 * Sends each record either to a bounded in-memory queue or to the open sinks, and an empty sink
 * list is what selects the queue. One State, guarded by one mutex, holds all of this; the mutex
 * stays locked while sinks write, so records never interleave. Once start has filled the sink
 * list, new records go straight out, ahead of anything queued, until flush_early replays the
 * queue.
 */
#include "common/log.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "common/log_file_sink.h"
#include "platform/known_folders.h"

namespace quorvel::log {

namespace {

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::Error:
            return spdlog::level::err;
        case Level::Warn:
            return spdlog::level::warn;
        case Level::Info:
            return spdlog::level::info;
        case Level::Debug:
            return spdlog::level::debug;
    }
    return spdlog::level::info;
}

// spdlog's own level names are lower case and say "warning"; the log reads ERROR/WARN/INFO/DEBUG.
class LevelWord final : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        // Info and any level without a case of its own keep this word.
        std::string_view word = "INFO";
        switch (msg.level) {
            case spdlog::level::critical:
            case spdlog::level::err:
                word = "ERROR";
                break;
            case spdlog::level::warn:
                word = "WARN";
                break;
            case spdlog::level::debug:
                word = "DEBUG";
                break;
            case spdlog::level::trace:
                word = "TRACE";
                break;
            default:
                break;
        }
        dest.append(word.data(), word.data() + word.size());
    }
    // spdlog clones a formatter together with its custom flags, so each flag must be able to copy
    // itself.
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LevelWord>();
    }
};

std::unique_ptr<spdlog::formatter> line_formatter() {
    // The custom flag has to be registered before set_pattern, which compiles the pattern and
    // looks flags up as it goes. A finished line starts like [2026-05-01] [09:30:00]
    // [quorvel::config] [WARN].
    auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    // The target travels as the record's logger name.
    f->add_flag<LevelWord>('*').set_pattern("[%Y-%m-%d] [%H:%M:%S] [%n] [%*] %v");
    return f;
}

// A queued record owns its strings, because the caller's target view may be gone by the time it is
// replayed.
struct Early {
    std::chrono::system_clock::time_point time;
    Level level;
    std::string target;
    std::string message;
};

struct State {
    std::mutex lock;
    std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks;
    std::deque<Early> early;
    // Counts records refused by a full queue; flush_early reports the number and resets it.
    std::size_t dropped = 0;
    std::filesystem::path file;
};

State& state() {
    static auto* s = new State;  // never destroyed: records may arrive during static teardown
    return *s;
}

// The caller must hold s.lock. The spdlog message only refers to target and message, so both must
// live until this returns.
void emit(State& s, std::chrono::system_clock::time_point time, Level level,
          std::string_view target, std::string_view message) {
    const spdlog::details::log_msg msg(
        time, spdlog::source_loc{}, spdlog::string_view_t(target.data(), target.size()),
        to_spdlog(level), spdlog::string_view_t(message.data(), message.size()));
    for (auto& sink : s.sinks) {
        // The try block sits inside the loop so that one failing sink does not keep the record
        // from the next. Flushing after every record hands it to the system at once, so a later
        // crash of the process does not lose it.
        try {
            sink->log(msg);
            sink->flush();
        } catch (const std::exception&) {
            // A full disk must not take the program down with it; the other target still works.
        }
    }
}

}  // namespace

void keep_on_one_line(std::string& message) {
    // Most messages have no line break and leave here without a copy.
    if (message.find_first_of("\r\n") == std::string::npos) return;
    std::string out;
    out.reserve(message.size() + 8);
    for (char c : message) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    message = std::move(out);
}

void write(Level level, std::string_view target, std::string message) {
    if (level == Level::Debug) return;
    keep_on_one_line(message);
    auto& s = state();
    // The time is taken before waiting for the lock, so it tells when the record was made; under
    // contention, neighbouring lines can be slightly out of time order.
    const auto now = std::chrono::system_clock::now();
    std::lock_guard guard(s.lock);
    if (s.sinks.empty()) {
        if (s.early.size() < kEarlyRecordCap) {
            s.early.push_back(Early{now, level, std::string(target), std::move(message)});
        } else {
            ++s.dropped;
        }
        return;
    }
    emit(s, now, level, target, message);
}

tl::expected<void, std::string> start(const std::filesystem::path& folder,
                                      const StartOptions& options) {
    // The new file is opened before the shared state is touched, so a failed start leaves the
    // earlier targets working.
    auto file = LogFileSink::open(folder, options.base_name, options.max_file_bytes);
    if (!file) return tl::unexpected(file.error());
    std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks;
    (*file)->set_formatter(line_formatter());
    // Each sink gets its own formatter, since a sink takes ownership of the one it is given.
    sinks.push_back(*file);
    if (options.to_stdout) {
        auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
        out->set_formatter(line_formatter());
        sinks.push_back(std::move(out));
    }
    auto& s = state();
    std::lock_guard guard(s.lock);
    s.sinks = std::move(sinks);
    s.file = (*file)->path();
    return {};
}

void flush_early() {
    auto& s = state();
    std::lock_guard guard(s.lock);
    if (s.sinks.empty()) return;
    // The lock is held for the whole replay, so no new record can slip in between the old ones.
    for (const auto& e : s.early) emit(s, e.time, e.level, e.target, e.message);
    s.early.clear();
    if (s.dropped > 0) {
        emit(s, std::chrono::system_clock::now(), Level::Warn, "quorvel::log",
             fmt::format("{} records from before the log started were dropped", s.dropped));
        s.dropped = 0;
    }
}

void stop() {
    auto& s = state();
    std::lock_guard guard(s.lock);
    s.sinks.clear();
    s.early.clear();
    s.dropped = 0;
    s.file.clear();
}

std::filesystem::path default_folder() {
    // Without a local application-data folder the path becomes relative to the working directory.
    return local_app_data().value_or(".") / "com.brightwell.quorvel" / "logs";
}

std::filesystem::path current_file() {
    auto& s = state();
    std::lock_guard guard(s.lock);
    return s.file;
}

}  // namespace quorvel::log
