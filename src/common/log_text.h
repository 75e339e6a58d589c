#pragma once
// Outside text (a server's error body, say) on its way into a log line: cut short so a large or
// hostile body cannot flood the log or smuggle a whole payload into it.
#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel {

inline constexpr std::size_t kLogExcerptBytes = 200;

// `text` itself when it fits, else its first `max` bytes (never splitting a UTF-8 sequence)
// followed by "… (N bytes)".
std::string log_excerpt(std::string_view text, std::size_t max = kLogExcerptBytes);

}  // namespace quorvel
