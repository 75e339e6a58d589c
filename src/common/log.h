#pragma once
// The core's one log facade. Each record carries the emitting module's name as its target
// (e.g. "quorvel::config"); records go to the log file and to standard output once
// `log::start` has run. Records written before that are kept in memory (up to a cap) and written
// when `log::flush_early` runs, which the start-up calls right after writing its banner, so the
// banner stays the first record of each run.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <tl/expected.hpp>

namespace quorvel::log {

enum class Level { Error, Warn, Info, Debug };

// Writes one record (filtered at info: debug records are dropped).
void write(Level level, std::string_view target, std::string message);

// Line breaks in a message become the two characters \n or \r, so a record stays one line and
// a text from outside (a file name, a service's reply) cannot forge records of its own. Every
// record goes through this; the sidecar's log uses it too.
void keep_on_one_line(std::string& message);

template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    write(Level::Error, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    write(Level::Warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    write(Level::Info, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    write(Level::Debug, target, fmt::format(f, std::forward<A>(a)...));
}

struct StartOptions {
    std::string base_name = "quorvel";  // the file is <folder>/<base_name>.log
    std::uintmax_t max_file_bytes = 10'000'000;
    bool to_stdout = true;
};

// Opens (creating the folder) the log file in `folder` and, when asked, standard output. Writes
// nothing by itself: records written before this stay buffered until `flush_early`. Starting
// again replaces the earlier targets.
tl::expected<void, std::string> start(const std::filesystem::path& folder,
                                      const StartOptions& options = {});

// Writes the records kept from before `start` (with their own times) and stops buffering.
void flush_early();

// Closes the targets and goes back to buffering, with an empty buffer (tests).
void stop();

// The per-application log folder: <LocalAppData>/com.brightwell.quorvel/logs.
std::filesystem::path default_folder();

// The file records currently go to (empty before `start`).
std::filesystem::path current_file();

// How many records the buffer before `start` keeps; later ones are counted and dropped.
inline constexpr std::size_t kEarlyRecordCap = 1000;

}  // namespace quorvel::log
