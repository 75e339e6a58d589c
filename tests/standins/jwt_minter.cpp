/*
 * Signs and checks HS256 tokens with libsodium, and supplies the base64, hex, UUID and
 * digit-string helpers around them. mint() signs the encoded header and claims with the instance's
 * key, and verify() recomputes that signature before it parses any JSON. The key is the only state
 * a minter has.
 */
#include "standins/jwt_minter.h"

#include <sodium.h>

#include <stdexcept>

namespace quorvel::standins {

namespace {

// The static is set once, even when several threads arrive together. sodium_init() returns 1 if
// the library was already initialised, so only a negative result is a failure.
void ensure_sodium() {
    static const bool ready = [] { return sodium_init() >= 0; }();
    if (!ready) throw std::runtime_error("libsodium failed to initialise");
}

std::string encode(std::string_view bytes, int variant) {
    ensure_sodium();
    // The computed length includes a terminating NUL. One byte "a" needs 3 characters unpadded
    // ("YQ" and NUL) or 5 padded ("YQ==" and NUL).
    std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), variant);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

// Returns the 32 raw bytes of the MAC. The init/update/final calls are used because they accept a
// key of any length, which the constructor taking a key allows.
std::string hmac(const std::string& key, std::string_view data) {
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char*>(key.data()),
                                key.size());
    crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(data.data()),
                                  data.size());
    crypto_auth_hmacsha256_final(&st, mac);
    return std::string(reinterpret_cast<const char*>(mac), sizeof mac);
}

std::string random_bytes(std::size_t n) {
    ensure_sodium();
    std::string out(n, '\0');
    randombytes_buf(out.data(), n);
    return out;
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
    return encode(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::string base64_encode(std::string_view bytes) {
    return encode(bytes, sodium_base64_VARIANT_ORIGINAL);
}

std::optional<std::string> base64url_decode(std::string_view text) {
    ensure_sodium();
    std::string out(text.size(), '\0');
    std::size_t len = 0;
    // Decoding never grows the text, so a buffer of the same size is enough. With no end pointer
    // passed, leftover characters make the call fail instead of being ignored.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0) {
        return std::nullopt;
    }
    out.resize(len);
    return out;
}

std::string random_hex(std::size_t bytes) {
    const std::string raw = random_bytes(bytes);
    std::string out(bytes * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()),
                   raw.size());
    out.pop_back();
    return out;
}

std::string random_uuid() {
    std::string h = random_hex(16);
    h[12] = '4';
    // The variant digit must be 8, 9, a or b, so only the two low random bits are kept: 'e' is 14,
    // 14 & 3 is 2, which picks 'a'.
    h[16] = "89ab"[std::stoi(h.substr(16, 1), nullptr, 16) & 3];
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
           "-" + h.substr(20);
}

std::string random_account_token() {
    ensure_sodium();
    std::string out;
    out.push_back(static_cast<char>('1' + randombytes_uniform(9)));
    for (int i = 1; i < 10; ++i) out.push_back(static_cast<char>('0' + randombytes_uniform(10)));
    return out;
}

JwtMinter::JwtMinter() : key_(random_bytes(32)) {}

JwtMinter::JwtMinter(std::string key) : key_(std::move(key)) {
    if (key_.empty()) throw std::invalid_argument("JWT key must not be empty");
}

std::string JwtMinter::mint(const nlohmann::json& claims) const {
    const nlohmann::json header = {{"alg", "HS256"}, {"typ", "JWT"}};
    std::string signing_input =
        base64url_encode(header.dump()) + "." + base64url_encode(claims.dump());
    return signing_input + "." + base64url_encode(hmac(key_, signing_input));
}

std::optional<nlohmann::json> JwtMinter::verify(std::string_view token) const {
    const auto first = token.find('.');
    // When there is no first dot, npos is passed on, since npos + 1 would wrap to 0 and search
    // from the start.
    const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    const auto signing_input = token.substr(0, second);
    const auto signature = base64url_decode(token.substr(second + 1));
    const std::string expected = hmac(key_, signing_input);
    // The sizes must match first, because sodium_memcmp reads expected.size() bytes from both
    // sides. It takes the same time wherever the bytes differ.
    if (!signature || signature->size() != expected.size() ||
        sodium_memcmp(signature->data(), expected.data(), expected.size()) != 0) {
        return std::nullopt;
    }
    const auto header = base64url_decode(token.substr(0, first));
    const auto payload = base64url_decode(token.substr(first + 1, second - first - 1));
    if (!header || !payload) return std::nullopt;
    auto h = nlohmann::json::parse(*header, nullptr, false);
    if (!h.is_object() || h.value("alg", "") != "HS256") return std::nullopt;
    auto claims = nlohmann::json::parse(*payload, nullptr, false);
    if (!claims.is_object()) return std::nullopt;
    return claims;
}

void JwtMinter::rotate() {
    key_ = random_bytes(32);
}

}  // namespace quorvel::standins
