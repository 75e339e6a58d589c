#pragma once
// HS256 tokens for the account stand-in: header.payload.signature, each base64url without "="
// padding, signed with a random key of this instance, so a token is accepted only by the
// stand-in that issued it (and only until rotate()).
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvel::standins {

class JwtMinter {
  public:
    JwtMinter();
    // A key of its own instead of a random one (the CLI keeps tokens valid across restarts).
    explicit JwtMinter(std::string key);

    std::string mint(const nlohmann::json& claims) const;
    // The claims when the token is well formed and carries this key's signature; expiry is the
    // caller's business.
    std::optional<nlohmann::json> verify(std::string_view token) const;
    // A new key: every token minted so far stops verifying.
    void rotate();
    const std::string& key() const { return key_; }

  private:
    std::string key_;
};

std::string base64url_encode(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);
// Standard alphabet with "=" padding.
std::string base64_encode(std::string_view bytes);
std::string random_hex(std::size_t bytes);
// A random (version 4) UUID in its usual text form.
std::string random_uuid();
// A ten-digit account token, first digit not 0.
std::string random_account_token();

}  // namespace quorvel::standins
