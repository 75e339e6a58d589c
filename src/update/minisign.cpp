/*
 * Parses minisign keys and signature files and checks a package against them. Input is first
 * brought to plain text, split into lines and base64-decoded, then cut at fixed offsets into
 * algorithm, key id and payload. Verification goes from cheap to costly: form, algorithm, key id,
 * then the signature over the data, and last the global signature over the comment. Success needs
 * both signatures to match.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "common/base64.h"

namespace quorvel {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// substr clamps to the length of s, so a text shorter than the prefix compares unequal instead of
// reading past its end.
bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// Accepts LF and CRLF and drops empty lines at the end, so the callers' exact line counts hold:
// "a\r\nb\n\n" gives "a" and "b". The views point into text, which has to outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() &&
           (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) {
        s.remove_prefix(1);
    }
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

// The text of a minisign file, whether given as such or as the base64 of it.
tl::expected<std::string, std::string> file_text(std::string_view given, const char* what) {
    // Settings and feeds may wrap the value in whitespace, which would spoil both the prefix test
    // and the base64 form.
    given = trim(given);
    if (starts_with(given, kUntrusted)) return std::string(given);
    auto decoded = base64_decode(given);
    if (!decoded || !starts_with(*decoded, kUntrusted)) {
        return tl::unexpected(fmt::format("the {} is not a minisign file", what));
    }
    return std::move(*decoded);
}

bool init_sodium() {
    // The static runs the start-up once, even with several threads calling. sodium_init returns 1
    // when the library is already running, so only a negative value is a failure.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace

std::string MinisignPublicKey::key_id_hex() const {
    // Minisign stores the id little-endian and prints it as a number.
    std::string out;
    // Testing i before the decrement lets the unsigned index stop at 0 without wrapping. Bytes 01
    // 02 03 04 05 06 07 08 print as 0807060504030201.
    for (size_t i = key_id.size(); i-- > 0;) out += fmt::format("{:02X}", key_id[i]);
    return out;
}

tl::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text) {
    std::string key_line;
    text = trim(text);
    // The base64 of a whole key file starts with "d", from the "u" of "untrusted", so this prefix
    // cannot be confused with that form.
    if (starts_with(text, "RW")) {  // base64 of "Ed...": the bare key line
        key_line = std::string(text);
    } else {
        auto file = file_text(text, "public key");
        if (!file) return tl::unexpected(file.error());
        auto lines = lines_of(*file);
        if (lines.size() != 2)
            return tl::unexpected(std::string("the public key file needs two lines"));
        key_line = std::string(trim(lines[1]));
    }
    auto raw = base64_decode(key_line);
    // 42 is 2 bytes of algorithm, 8 of key id and 32 of key. The size is checked first because the
    // copies below read at fixed offsets.
    if (!raw || raw->size() != 42 || !starts_with(*raw, "Ed")) {
        return tl::unexpected(std::string("the public key is not an Ed25519 minisign key"));
    }
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

tl::expected<void, std::string> verify_minisign(const MinisignPublicKey& key,
                                                std::string_view signature, std::string_view data) {
    // The library has to be initialised before any of the crypto calls below.
    if (!init_sodium()) return tl::unexpected(std::string("libsodium could not start"));
    auto file = file_text(signature, "signature");
    if (!file) return tl::unexpected(file.error());
    // The lines are views into *file, so file has to stay alive and unchanged until the comment
    // has been checked.
    const auto lines = lines_of(*file);
    if (lines.size() != 4 || !starts_with(lines[2], kTrusted)) {
        return tl::unexpected(std::string("the signature file is malformed"));
    }
    auto sig = base64_decode(trim(lines[1]));
    // 74 is 2 bytes of algorithm, 8 of key id and 64 of signature.
    if (!sig || sig->size() != 74) {
        return tl::unexpected(std::string("the signature line is malformed"));
    }
    const std::string_view algorithm = std::string_view(*sig).substr(0, 2);
    const bool prehashed = algorithm == "ED";
    if (!prehashed && algorithm != "Ed") {
        return tl::unexpected(std::string("the signature uses an unknown algorithm"));
    }
    // The id only selects the error message for a package signed by another key; a matching id
    // proves nothing until the signature check below.
    if (std::memcmp(sig->data() + 2, key.key_id.data(), key.key_id.size()) != 0) {
        MinisignPublicKey other;
        std::memcpy(other.key_id.data(), sig->data() + 2, 8);
        return tl::unexpected(fmt::format("the package is signed by key {}, not the update key {}",
                                          other.key_id_hex(), key.key_id_hex()));
    }
    const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);

    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    const unsigned char* message = reinterpret_cast<const unsigned char*>(data.data());
    unsigned long long message_len = data.size();
    if (prehashed) {
        // The digest is the full 64 bytes and unkeyed, as the "ED" form signs it. A shorter digest
        // would make valid signatures fail.
        crypto_generichash(digest.data(), digest.size(), message, message_len, nullptr, 0);
        message = digest.data();
        message_len = digest.size();
    }
    if (crypto_sign_verify_detached(sig_bytes, message, message_len, key.key.data()) != 0) {
        return tl::unexpected(std::string("the package's signature does not match"));
    }

    auto global = base64_decode(trim(lines[3]));
    if (!global || global->size() != crypto_sign_BYTES) {
        return tl::unexpected(std::string("the signature's trusted comment is not signed"));
    }
    std::string signed_comment(reinterpret_cast<const char*>(sig_bytes), crypto_sign_BYTES);
    // The text is taken after the prefix and its space, without the line end. For "trusted
    // comment: v1" the signed message is 64 + 2 = 66 bytes; trimming the comment or adding a
    // newline would break the match.
    signed_comment += lines[2].substr(kTrusted.size());
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                    reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                    signed_comment.size(), key.key.data()) != 0) {
        return tl::unexpected(std::string("the signature's trusted comment does not match"));
    }
    return {};
}

}  // namespace quorvel
