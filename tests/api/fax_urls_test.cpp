/*
 * Fixes the exact URLs built for the fax endpoints and the rule that decides whether a URL belongs
 * to the same origin as the base. The builders put caller values into path segments, so the tests
 * check both the plain templates and values holding characters with a meaning in URLs.
 */
#include "api/skyswitch/fax_urls.h"

#include <gtest/gtest.h>

namespace quorvel::skyswitch {
namespace {

constexpr const char* kBase = "https://fax.example.com";

TEST(FaxUrls, Templates) {
    // The @ of a user name stays as it is, since a path segment may hold it.
    EXPECT_EQ(numberlist_url(kBase, "user@dom"),
              "https://fax.example.com/users/user@dom/faxes/numberlist");
    // The page number is written as given, with no lower bound.
    EXPECT_EQ(fax_list_url(kBase, "101@dom", "inbound", -2),
              "https://fax.example.com/users/101@dom/faxes/inbound?page=-2");
    EXPECT_EQ(fax_pdf_url(kBase, "u", "61231"), "https://fax.example.com/users/u/faxes/61231/pdf");
    EXPECT_EQ(fax_thumbnail_url(kBase, "u", "61231"),
              "https://fax.example.com/users/u/faxes/61231/thumbnail");
    EXPECT_EQ(fax_send_url(kBase, "u"), "https://fax.example.com/users/u/faxes/send");
}

TEST(FaxUrls, ValuesStayOneSegment) {
    // A slash, question mark or hash is escaped so that the id cannot end its segment. An id of
    // one or two dots is escaped whole, because URL normalization would otherwise drop or climb a
    // path level. In "..%2f" the percent sign itself becomes %25, and the dots can stay because
    // the segment is longer than a dot segment.
    struct Case {
        const char* id;
        const char* pdf_url;
    } cases[] = {
        {"a b/c", "https://fax.example.com/users/u/faxes/a%20b%2Fc/pdf"},
        {"..", "https://fax.example.com/users/u/faxes/%2E%2E/pdf"},
        {".", "https://fax.example.com/users/u/faxes/%2E/pdf"},
        {"x?page=2#f", "https://fax.example.com/users/u/faxes/x%3Fpage%3D2%23f/pdf"},
        {"..%2f", "https://fax.example.com/users/u/faxes/..%252f/pdf"},
        {"", "https://fax.example.com/users/u/faxes//pdf"},
    };
    for (const auto& c : cases) EXPECT_EQ(fax_pdf_url(kBase, "u", c.id), c.pdf_url) << c.id;
    EXPECT_EQ(numberlist_url(kBase, "../admin"),
              "https://fax.example.com/users/..%2Fadmin/faxes/numberlist");
}

TEST(FaxUrls, SameOrigin) {
    // Scheme, host and port must all match: host case is ignored and 443 equals no port under
    // https. Text before an @ is user information, so the host is what follows it. A URL without a
    // scheme has no origin and does not match.
    struct Case {
        const char* url;
        bool same;
    } cases[] = {
        {"https://fax.example.com/users/u/faxes/1/pdf", true},
        {"https://FAX.example.com:443/x", true},
        {"HTTPS://fax.example.com", true},
        {"http://fax.example.com/x", false},
        {"https://fax.example.com:8443/x", false},
        {"https://evil.example.com/x", false},
        {"https://fax.example.com@evil.example.com/x", false},
        {"https://fax.example.com.evil.example.com/x", false},
        {"//evil.example.com/x", false},
        {"/users/u/faxes/1/pdf", false},
        {"file:///etc/passwd", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(same_origin(c.url, kBase), c.same) << c.url;
    EXPECT_TRUE(same_origin("http://127.0.0.1:5001/a", "http://127.0.0.1:5001"));
    EXPECT_FALSE(same_origin("http://127.0.0.1:5002/a", "http://127.0.0.1:5001"));
}

}  // namespace
}  // namespace quorvel::skyswitch
