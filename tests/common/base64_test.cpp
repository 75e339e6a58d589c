/*
 * Checks the two Base64 forms, the standard one with padding and the URL-safe one without. Samples
 * go through encoder and decoder and must come back unchanged; then malformed texts must be
 * refused with an error rather than decoded loosely.
 */
#include "common/base64.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(Base64, RoundTripsBothAlphabets) {
    // The lengths cover every remainder modulo three, so each padding case occurs. The binary
    // sample gives its length because a NUL would otherwise end it.
    const std::string samples[] = {
        "", "f", "fo", "foo", "foob", std::string("\0\xff\xfe\x7f", 4), "Grüße ✓"};
    for (const auto& s : samples) {
        EXPECT_EQ(base64_decode(base64_encode(s)).value(), s);
        EXPECT_EQ(base64url_decode_nopad(base64url_encode_nopad(s)).value(), s);
    }
    // The bits of fb ff split into 62, 63 and 60, so both characters that differ between the
    // alphabets appear.
    EXPECT_EQ(base64_encode("\xfb\xff"), "+/8=");
    EXPECT_EQ(base64url_encode_nopad("\xfb\xff"), "-_8");
}

TEST(Base64, StandardDecodingIsStrict) {
    struct Case {
        const char* text;
        const char* why;
    };
    // In "Zm9vYh==" the h stands for 33, binary 100001, but only its top two bits carry data. The
    // low four must be zero, as in g, which is 32.
    const Case bad[] = {
        {"Zm9vYg", "missing padding"},
        {"Zm9v Yg==", "blank inside"},
        {"Zm9vYh==", "non-zero trailing bits"},
        {"Zm9vYg===", "too much padding"},
        {"Zm9v-_==", "url-safe alphabet"},
        {"Zm9vYg==\n", "trailing line break"},
        {"Z", "length"},
    };
    for (const auto& c : bad) {
        auto r = base64_decode(c.text);
        EXPECT_FALSE(r) << c.why;
        if (!r) {
            EXPECT_FALSE(r.error().empty());
        }
    }
    EXPECT_EQ(base64_decode("Zm9vYg==").value(), "foob");
}

TEST(Base64, UrlSafeDecodingRejectsPaddingAndStandardAlphabet) {
    const char* bad[] = {"Zm9vYg==", "Zm9vYg=", "+/8", "Zm9vYh", "Z"};
    for (const char* text : bad) EXPECT_FALSE(base64url_decode_nopad(text)) << text;
    EXPECT_EQ(base64url_decode_nopad("Zm9vYg").value(), "foob");
}

}  // namespace
}  // namespace quorvel
