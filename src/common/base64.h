#pragma once
// Base64 in the two alphabets the core meets: standard with "=" padding (protected values, fax
// documents) and URL-safe without padding (JWT parts). Decoding is strict: only canonical text is
// accepted, so one value has exactly one encoding.
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace quorvel {

std::string base64_encode(std::string_view bytes);
std::string base64url_encode_nopad(std::string_view bytes);

// The decoded bytes, or a message saying why the text is not canonical base64.
tl::expected<std::string, std::string> base64_decode(std::string_view text);
tl::expected<std::string, std::string> base64url_decode_nopad(std::string_view text);

}  // namespace quorvel
