// What reaches the core through the sidecar's one writer: whole lines, valid UTF-8 whatever the
// payload holds, and no false call key inside a payload.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "server/line_writer.h"

namespace quorvel::testing {
namespace {

// Gives the callback a writer on a pipe and returns the bytes it wrote. Nothing reads until the
// callback is done, so its output must fit in the pipe's buffer, or the write would block.
std::string written(void (*write)(fax_sidecar::LineWriter&)) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    {
        fax_sidecar::LineWriter writer(fds[1]);
        write(writer);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    // Reads until end of file, which comes only because the write end was closed first; with it
    // open, this would wait forever.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
    ::close(fds[0]);
    return out;
}

TEST(LineWriterTest, PayloadsThatAreNotUtf8AreWrittenWithTheBadBytesReplaced) {
    const std::string out = written([](fax_sidecar::LineWriter& w) {
        EXPECT_TRUE(w.write_result(7, Json{{"name", std::string("scan\xff.pdf")}}));
        EXPECT_TRUE(w.write_event("notification", Json{{"body", std::string("\xc3(")}}));
        EXPECT_TRUE(w.write_error(8, std::string("cannot read \xfe")));
    });
    // Each bad byte becomes U+FFFD, the bytes EF BF BD. In the second payload C3 opens a two-byte
    // sequence that "(" cannot continue, so C3 is replaced and "(" is kept.
    EXPECT_EQ(out,
              "{\"id\":7,\"result\":{\"name\":\"scan\xEF\xBF\xBD.pdf\"}}\n"
              "{\"event\":\"notification\",\"data\":{\"body\":\"\xEF\xBF\xBD(\"}}\n"
              "{\"id\":8,\"error\":\"cannot read \xEF\xBF\xBD\"}\n");
}

TEST(LineWriterTest, ACallKeyInsideAPayloadIsEscaped) {
    const std::string out = written([](fax_sidecar::LineWriter& w) {
        EXPECT_TRUE(w.write_result(1, Json{{"name", "sidecar_rpc_id"}}));
    });
    EXPECT_EQ(out.find("\"sidecar_rpc_id\""), std::string::npos) << out;
    EXPECT_NE(out.find("sidecar\\u005frpc\\u005fid"), std::string::npos) << out;
}

}  // namespace
}  // namespace quorvel::testing
