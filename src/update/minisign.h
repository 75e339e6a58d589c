#pragma once
// Minisign public keys and signatures, checked with libsodium's Ed25519.
//
// A public key file is two lines: "untrusted comment: ..." and the base64 of
//   "Ed" | key id (8 bytes) | Ed25519 public key (32 bytes).
// A signature file is four lines:
//   untrusted comment: <text>
//   base64("Ed" or "ED" | key id (8 bytes) | signature (64 bytes))
//   trusted comment: <text>
//   base64(global signature (64 bytes))
// "Ed" signs the file itself, "ED" its BLAKE2b-512 hash. The global signature signs the
// signature followed by the trusted comment's text, so the comment cannot be swapped either.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace quorvel {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};

    // The key id as minisign prints it (16 upper-case hex digits).
    std::string key_id_hex() const;
};

// Accepts the key in any of the forms it travels in: the base64 of the whole two-line file (how
// the application's settings carry it), the file text itself, or the bare key line.
tl::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text);

// Checks `signature` (the four-line file, or the base64 of it, as update feeds carry it) over
// `data`. Fails, saying why, for anything malformed, for a signature of another key and for a
// signature that does not match.
tl::expected<void, std::string> verify_minisign(const MinisignPublicKey& key,
                                                std::string_view signature, std::string_view data);

}  // namespace quorvel
