#pragma once
// The core's one log facade. Each record carries the emitting module's name as its target
// (e.g. "quorvel::config"); records go to the log file and to standard output once
// `log::start` has run. Records written before that are kept in memory and written right after
// the start banner.
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace quorvel::log {

enum class Level { Error, Warn, Info, Debug };

// Writes one record (filtered at info: debug records are dropped).
void write(Level level, std::string_view target, std::string message);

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

}  // namespace quorvel::log
