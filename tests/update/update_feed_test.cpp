/*
 * Feeds JSON text to parse_update_feed and checks the release it returns for one platform, or the
 * reason it gives for refusing. No network is involved: each document is built as Json, dumped to
 * text and parsed again by the code under test. The accepted feeds cover both layouts, a
 * "platforms" map and a single top-level entry.
 */
#include "update/update_feed.h"

#include <gtest/gtest.h>

#include "common/json.h"

namespace quorvel {
namespace {

TEST(UpdateFeedTest, ReadsThePlatformsEntryOrTheTopLevelOne) {
    // Two platforms are listed with different URLs and signatures, so picking the wrong entry
    // shows up in both fields.
    const Json feed = {
        {"version", "3.6.0"},
        {"notes", "Faster sending"},
        {"pub_date", "2026-12-01T09:00:00Z"},
        {"platforms",
         {{"linux-x86_64",
           {{"url", "https://dl.example/quorvel_3.6.0_amd64.deb"}, {"signature", "c2ln"}}},
          {"windows-x86_64", {{"url", "https://dl.example/q.msi"}, {"signature", "d2lu"}}}}}};
    auto r = parse_update_feed(feed.dump(), "linux-x86_64");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->version.to_string(), "3.6.0");
    EXPECT_EQ(r->notes, "Faster sending");
    EXPECT_EQ(r->pub_date, "2026-12-01T09:00:00Z");
    EXPECT_EQ(r->url, "https://dl.example/quorvel_3.6.0_amd64.deb");
    EXPECT_EQ(r->signature, "c2ln");

    // Here url and signature sit beside the version, which may carry a leading "v". Plain http is
    // accepted for this loopback address, whereas the "plain http" case below is refused for a
    // named host.
    const Json single = {{"version", "v3.6.0"},
                         {"url", "http://127.0.0.1:9/quorvel_3.6.0_amd64.deb"},
                         {"signature", "c2ln"}};
    r = parse_update_feed(single.dump(), "linux-x86_64");
    ASSERT_TRUE(r) << r.error();
    // The two optional fields differ when absent: notes become an empty string, but pub_date stays
    // unset.
    EXPECT_EQ(r->notes, "");
    EXPECT_EQ(r->pub_date, std::nullopt);
}

TEST(UpdateFeedTest, RefusesFeedsItCannotTrustOrUse) {
    // A complete, acceptable entry, so the cases that use it fail for the missing version or the
    // wrong platform and not for the entry itself.
    const Json entry = {{"url", "https://dl.example/quorvel_3.6.0_amd64.deb"},
                        {"signature", "c2ln"}};
    struct Case {
        const char* name;
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"not JSON", "<html>", "not a JSON object"},
        {"no version", Json{{"platforms", {{"linux-x86_64", entry}}}}.dump(), "no valid version"},
        {"bad version",
         Json{{"version", "latest"}, {"url", "https://a/b"}, {"signature", "x"}}.dump(),
         "no valid version (latest)"},
        {"other platform only",
         Json{{"version", "3.6.0"}, {"platforms", {{"darwin-aarch64", entry}}}}.dump(),
         "no package for linux-x86_64"},
        {"unsigned",
         Json{{"version", "3.6.0"},
              {"platforms", {{"linux-x86_64", {{"url", "https://dl.example/q"}}}}}}
             .dump(),
         "not signed"},
        {"plain http",
         Json{{"version", "3.6.0"}, {"url", "http://dl.example/q"}, {"signature", "x"}}.dump(),
         "https required"},
        {"file URL",
         Json{{"version", "3.6.0"}, {"url", "file:///tmp/q"}, {"signature", "x"}}.dump(),
         "refused"},
    };
    for (const Case& c : cases) {
        auto r = parse_update_feed(c.text, "linux-x86_64");
        ASSERT_FALSE(r) << c.name;
        // Matching a fragment ties each case to its own reason, so a feed refused by a different
        // check fails the test.
        EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": " << r.error();
    }
}

}  // namespace
}  // namespace quorvel
