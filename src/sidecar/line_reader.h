#pragma once
// Reads a pipe line by line with blocking reads, the way both ends of the sidecar protocol frame
// their messages: lines end at "\n" (a "\r" before it is dropped), have no length limit, must be
// UTF-8, and a last line without a line feed is still delivered before the end of the stream.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace quorvel {

inline constexpr std::string_view kInvalidUtf8Text = "stream did not contain valid UTF-8";

class LineReader {
  public:
    // `cancel_fd`, when given, ends the stream as soon as it becomes readable and `fd` has
    // nothing left to read (used at shutdown when a grandchild still holds the pipe open).
    explicit LineReader(int fd, int cancel_fd = -1);

    // The next line without its line end; nullopt at the end of the stream. The error is the
    // read's operating-system text or kInvalidUtf8Text.
    tl::expected<std::optional<std::string>, std::string> next_line();

    // The next line trimmed of white space, skipping lines that are blank.
    tl::expected<std::optional<std::string>, std::string> next_content_line();

  private:
    // Reads more bytes into buf_; false at the end of the stream.
    tl::expected<bool, std::string> fill();

    int fd_;
    int cancel_fd_;
    std::vector<char> buf_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
};

// Strict UTF-8: no overlong forms, surrogates or code points above U+10FFFF.
bool is_well_formed_utf8(std::string_view bytes);

// Trims Unicode white space (the characters with the White_Space property) at both ends.
// Expects valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace quorvel
