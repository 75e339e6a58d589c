/*
 * Wraps libsodium's base64 in one encoding and one decoding helper; the public functions only
 * choose the alphabet and padding. Decoding accepts a text when libsodium can read it, the whole
 * input was used and encoding the bytes again gives the same text. When one of the first two
 * conditions fails, the text is examined again to find a message for it.
 */
#include "common/base64.h"

#include <sodium.h>

#include <fmt/format.h>

namespace quorvel {

namespace {

std::string encode(std::string_view bytes, int variant) {
    // The length libsodium reports includes the NUL: three bytes need 4 characters, so 5 are
    // reserved and the last is cut off below.
    std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), variant);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

bool in_alphabet(char c, bool url) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return url ? (c == '-' || c == '_') : (c == '+' || c == '/');
}

// Why libsodium refused (it only says that it did).
std::string explain(std::string_view text, bool url) {
    std::size_t body = text.size();
    if (!url) {
        while (body > 0 && text[body - 1] == '=') --body;
    }
    for (std::size_t i = 0; i < body; ++i) {
        if (!in_alphabet(text[i], url)) {
            return fmt::format("invalid character {:?} at offset {}", text[i], i);
        }
    }
    // "QQ=" has 3 characters and fails here; "Q===" has 4 but three of them are padding, so it
    // fails on the next line.
    if (!url && text.size() % 4 != 0) return "invalid length (padding is required)";
    if (!url && text.size() - body > 2) return "invalid padding";
    // A single leftover character carries 6 bits, too few for a byte.
    if (url && body % 4 == 1) return "invalid length";
    return "invalid encoding";
}

tl::expected<std::string, std::string> decode(std::string_view text, int variant, bool url) {
    // The extra 3 cover an incomplete last group: 7 unpadded characters hold 5 bytes, and 6 are
    // reserved.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium may stop at a foreign character and still report success, so
    // the end must be compared too.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &len, &end, variant) != 0 ||
        end != text.data() + text.size()) {
        return tl::unexpected(explain(text, url));
    }
    out.resize(len);
    // libsodium tolerates non-zero bits in the last character; a canonical text re-encodes to
    // itself.
    if (encode(out, variant) != text) {
        return tl::unexpected(std::string("non-canonical encoding (trailing bits are not zero)"));
    }
    return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    return encode(bytes, sodium_base64_VARIANT_ORIGINAL);
}

std::string base64url_encode_nopad(std::string_view bytes) {
    return encode(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

tl::expected<std::string, std::string> base64_decode(std::string_view text) {
    return decode(text, sodium_base64_VARIANT_ORIGINAL, false);
}

tl::expected<std::string, std::string> base64url_decode_nopad(std::string_view text) {
    return decode(text, sodium_base64_VARIANT_URLSAFE_NO_PADDING, true);
}

}  // namespace quorvel
