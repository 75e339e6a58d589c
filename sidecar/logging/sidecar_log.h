#pragma once
// The sidecar's own log: one file in the application's log folder, records of the form
// "2026-03-13 08:00:02 [INFO] fax_sidecar::server: text". The level words ("ERROR", "WARNING",
// "INFO", "DEBUG") are what the page's log viewer colours by. Until `start_log` runs, records go
// to standard error (never to standard output, which carries only protocol lines).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace quorvel::fax_sidecar::slog {

enum class Level { Error, Warning, Info, Debug };

struct LogOptions {
    std::filesystem::path file;
    std::uint64_t max_bytes = 5 * 1024 * 1024;  // the file is rotated when a record would pass it
    int kept_files = 3;                         // fax-sidecar.1.log ... fax-sidecar.3.log
};

void start_log(const LogOptions& options);
// Flushes and closes the file; later records go to standard error.
void stop_log();

// "Debug", "Info", "Warning" or "Error" in any letter case ("warn" too); anything else reads as
// Debug, the setting's default.
Level parse_level(std::string_view setting);
void set_level(Level level);
Level level();

void write(Level level, std::string_view target, std::string message);

template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    write(Level::Error, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    write(Level::Warning, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    write(Level::Info, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (level() != Level::Debug) return;
    write(Level::Debug, target, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace quorvel::fax_sidecar::slog
