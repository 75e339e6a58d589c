#pragma once
// UTF-8 validation for texts that arrive as raw bytes (files, environment, decrypted data).
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// Empty when `bytes` is valid UTF-8, else a message naming the first bad sequence.
std::optional<std::string> utf8_error(std::string_view bytes);

// `bytes` with every invalid sequence replaced by U+FFFD: a text fit to show or log.
std::string utf8_lossy(std::string_view bytes);

inline bool is_valid_utf8(std::string_view bytes) {
    return !utf8_error(bytes).has_value();
}

}  // namespace quorvel
