/*
 * Checks how HTTP failures turn into API errors and their exact message texts, and tests two
 * helpers of the fax sender: media type validation and cutting text by characters.
 */
#include "api/api_error.h"

#include <gtest/gtest.h>

#include "api/skyswitch/fax_send.h"
#include "http/http_error.h"

namespace quorvel {
namespace {

// The auth cases pin how the reason is matched: with both words present the bearer text wins, and
// the match is case sensitive, so "no Bearer or jwt" fits neither and becomes an unexpected
// response.
TEST(ApiErrorFromHttp, EveryHttpErrorKind) {
    struct Case {
        HttpError in;
        const char* text;
    } cases[] = {
        {HttpError::network("connection refused"), "http: connection refused"},
        {HttpError::http_status(404, ""), "http 404: "},
        {HttpError::http_status(500, "down"), "http 500: down"},
        {HttpError::auth_unavailable(kNoBearerToken), "no bearer token \u2014 authenticate first"},
        {HttpError::auth_unavailable(kNoJwtToken), "no JWT token \u2014 authenticate first"},
        {HttpError::auth_unavailable("both bearer and JWT"),
         "no bearer token \u2014 authenticate first"},
        {HttpError::auth_unavailable("no Bearer or jwt"),
         "unexpected response: auth unavailable: no Bearer or jwt"},
        {HttpError::refresh_failed("no JWT"), "unexpected response: refresh failed: no JWT"},
        {HttpError::invalid_response("bad utf-8"), "unexpected response: bad utf-8"},
        {HttpError::not_retryable("multipart body cannot be retried after network error"),
         "unexpected response: not retryable: multipart body cannot be retried after network "
         "error"},
    };
    for (auto& c : cases) EXPECT_EQ(api_error_message(api_error_from_http(c.in)), c.text);
    // Compares the whole error, since the message alone would not show that the status and body
    // are kept.
    EXPECT_EQ(api_error_from_http(HttpError::http_status(404, "x")),
              ApiError::http_status(404, "x"));
}

TEST(ApiErrorMessage, FixedTexts) {
    EXPECT_EQ(api_error_message(ApiError::json_decode("EOF")), "json decode: EOF");
    EXPECT_EQ(api_error_message(ApiError::no_fax_user()), "no fax_user configured");
}

TEST(MediaType, AcceptsTypeSubtypeAndParameters) {
    for (const char* ok : {"application/pdf", "image/tiff", "text/plain; charset=utf-8",
                           "text/plain;charset=\"utf-8\"", "application/vnd.ms-excel"}) {
        EXPECT_FALSE(skyswitch::media_type_error(ok)) << ok;
    }
    // The function returns an error when the type is malformed. The line break case matters
    // because it would otherwise start a header line of its own.
    for (const char* bad : {"", "pdf", "application/", "/pdf", "application/pdf extra",
                            "text/plain; charset", "a/b\r\nX-Injected: 1", "image tiff/x"}) {
        EXPECT_TRUE(skyswitch::media_type_error(bad)) << bad;
    }
}

TEST(FirstChars, CountsCharactersNotBytes) {
    EXPECT_EQ(skyswitch::first_chars("abc", 2), "ab");
    EXPECT_EQ(skyswitch::first_chars("abc", 5), "abc");
    std::string euros;
    // Each euro sign takes three bytes in UTF-8, so a cut by bytes would leave 300 bytes and not
    // 900.
    for (int i = 0; i < 400; ++i) euros += "\u20ac";
    const std::string cut = skyswitch::first_chars(euros, 300);
    EXPECT_EQ(cut.size(), 900u);  // 300 whole three-byte characters
}

}  // namespace
}  // namespace quorvel
