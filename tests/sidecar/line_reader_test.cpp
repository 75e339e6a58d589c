/*
 * Checks how a byte stream is cut into lines, trimmed and checked for UTF-8. The tests push bytes
 * through a real pipe with read_all, which collects the lines until the stream ends or fails, and
 * trim_unicode_whitespace is also tested directly.
 */
#include "sidecar/line_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/child_process.h"

namespace quorvel {
namespace {

// Everything `bytes` yields through next_content_line, then how the stream ended.
struct Outcome {
    std::vector<std::string> lines;
    std::string error;  // empty: clean end of stream
};

Outcome read_all(const std::string& bytes) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    UniqueFd r(fds[0]), w(fds[1]);
    // Larger than a pipe holds: write from a thread while reading.
    std::thread writer([&] {
        std::string_view rest = bytes;
        while (!rest.empty()) {
            ssize_t n = ::write(w.get(), rest.data(), rest.size());
            if (n <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        // Closing the write end gives the reader its end of stream; otherwise it would wait for
        // more after the last line.
        w.reset();
    });
    Outcome out;
    LineReader reader(r.get());
    for (;;) {
        auto line = reader.next_content_line();
        if (!line) {
            out.error = line.error();
            break;
        }
        // A missing value without an error is the normal end, unlike the error case above.
        if (!*line) break;
        out.lines.push_back(**line);
    }
    // The thread uses bytes and w, so it must finish before they go. Input that fails early has to
    // fit in the pipe, since nobody reads the rest.
    writer.join();
    return out;
}

TEST(LineReader, FramesTrimsAndSkipsBlankLines) {
    const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80";
    // The final line has no newline and still counts.
    auto out = read_all("  \r\n\n {\"a\":1} \t\r\n" + nbsp + "x" + ideographic + "\nlast");
    EXPECT_EQ(out.lines, (std::vector<std::string>{"{\"a\":1}", "x", "last"}));
    EXPECT_EQ(out.error, "");
}

TEST(LineReader, LinesHaveNoLengthLimit) {
    const std::string big(100000, 'x');
    auto out = read_all(big + "\n" + big);
    ASSERT_EQ(out.lines.size(), 2u);
    EXPECT_EQ(out.lines[0], big);
    EXPECT_EQ(out.lines[1], big);
}

TEST(LineReader, InvalidUtf8EndsTheStreamWithAnError) {
    // In order: a byte UTF-8 never uses, an overlong form, a surrogate, a code point above
    // U+10FFFF, and a sequence cut short. The whole line is lost, including the leading "ok" in
    // the last case.
    for (const std::string bad :
         {"\xff\n", "\xC0\xAF\n", "\xED\xA0\x80\n", "\xF4\x90\x80\x80\n", "ok\xE2\x82"}) {
        auto out = read_all("fine\n" + bad + "after\n");
        EXPECT_EQ(out.lines, std::vector<std::string>{"fine"});
        EXPECT_EQ(out.error, kInvalidUtf8Text);
    }
}

TEST(LineReader, TrimUnicodeWhitespace) {
    // Strips U+2028 in front and U+0085 behind, while the inner space stays.
    EXPECT_EQ(trim_unicode_whitespace("\xE2\x80\xA8 a b \xC2\x85"), "a b");
    EXPECT_EQ(trim_unicode_whitespace(" \t "), "");
    EXPECT_EQ(trim_unicode_whitespace("é"), "é");
}

}  // namespace
}  // namespace quorvel
