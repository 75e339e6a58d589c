/*
 * Cuts a byte stream into checked lines. next_line gathers bytes into a string until it meets a
 * line feed, and calls fill for the next chunk whenever the buffer is used up; next_content_line
 * trims those lines and skips the blank ones. start_ and end_ mark the unread part of buf_ and
 * carry over from one call to the next. Once fill has set eof_, the stream stays ended. The UTF-8
 * check comes before the trimming, whose decoder relies on it.
 */
#include "sidecar/line_reader.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>

#include "platform/child_process.h"

namespace quorvel {

namespace {

// Bounds one read, not a line: next_line joins as many chunks as a line needs.
constexpr std::size_t kBufferSize = 8192;

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Decodes the character starting at `i` (valid UTF-8 assumed); returns its length.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& c) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        c = b;
        return 1;
    }
    std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    // The shift leaves the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes.
    // E3 80 80 starts as 3, becomes 0xC0, then 0x3000, which counts as white space.
    c = b & (0x7F >> len);
    for (std::size_t k = 1; k < len && i + k < s.size(); ++k) {
        c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    return len;
}

}  // namespace

bool is_well_formed_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            if (b == 0xE0) lo = 0xA0;  // overlong
            if (b == 0xED) hi = 0x9F;  // surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            if (b == 0xF0) lo = 0x90;  // overlong
            if (b == 0xF4) hi = 0x8F;  // above U+10FFFF
        } else {
            // Bare continuation bytes, C0 and C1 (overlong by nature) and F5 upwards cannot start
            // a character.
            return false;
        }
        // A character cut off at the end fails here, before the bytes behind it are read.
        if (i + len > n) return false;
        if (p[i + 1] < lo || p[i + 1] > hi) return false;
        for (std::size_t k = 2; k < len; ++k) {
            if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
        }
        i += len;
    }
    return true;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t c;
        const std::size_t len = decode_at(text, begin, c);
        if (!is_white_space(c)) break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the first byte of the last character.
        std::size_t k = end - 1;
        while (k > begin && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) --k;
        char32_t c;
        decode_at(text, k, c);
        if (!is_white_space(c)) break;
        end = k;
    }
    return text.substr(begin, end - begin);
}

LineReader::LineReader(int fd, int cancel_fd) : fd_(fd), cancel_fd_(cancel_fd), buf_(kBufferSize) {}

tl::expected<bool, std::string> LineReader::fill() {
    if (eof_) return false;
    // Overwrites the buffer, so the caller must have taken the unread bytes first, as next_line
    // does.
    start_ = end_ = 0;
    for (;;) {
        if (cancel_fd_ >= 0) {
            pollfd p[2] = {{fd_, POLLIN, 0}, {cancel_fd_, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return tl::unexpected(os_error_text(errno));
            }
            // Whatever the pipe still holds is read before a cancel counts.
            if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0 && (p[1].revents != 0)) {
                eof_ = true;
                return false;
            }
        }
        // A hung-up pipe also comes here: once it is drained, read returns 0 and the end is
        // recorded.
        const ssize_t n = ::read(fd_, buf_.data(), buf_.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return tl::unexpected(os_error_text(errno));
        }
        if (n == 0) {
            eof_ = true;
            return false;
        }
        end_ = static_cast<std::size_t>(n);
        return true;
    }
}

tl::expected<std::optional<std::string>, std::string> LineReader::next_line() {
    std::string line;
    for (;;) {
        const char* begin = buf_.data() + start_;
        const char* nl = static_cast<const char*>(std::memchr(begin, '\n', end_ - start_));
        if (nl != nullptr) {
            line.append(begin, nl);
            start_ += static_cast<std::size_t>(nl - begin) + 1;
            break;
        }
        line.append(begin, end_ - start_);
        start_ = end_;
        auto more = fill();
        if (!more) return tl::unexpected(more.error());
        if (!*more) {
            // Bytes left without a line feed form a last line; the following call finds none and
            // reports the end.
            if (line.empty()) return std::optional<std::string>{};
            break;
        }
    }
    // Checked on the joined line, because a character may be split between two reads.
    if (!is_well_formed_utf8(line)) return tl::unexpected(std::string(kInvalidUtf8Text));
    // Drops a single "\r", so "a\r\r\n" gives "a\r".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return std::optional<std::string>(std::move(line));
}

tl::expected<std::optional<std::string>, std::string> LineReader::next_content_line() {
    for (;;) {
        auto line = next_line();
        // An error and the end of the stream both pass through unchanged.
        if (!line || !*line) return line;
        std::string_view trimmed = trim_unicode_whitespace(**line);
        if (trimmed.empty()) continue;
        // Nothing was trimmed, so the string itself is returned instead of a copy.
        if (trimmed.size() == (*line)->size()) return line;
        return std::optional<std::string>(std::string(trimmed));
    }
}

}  // namespace quorvel
