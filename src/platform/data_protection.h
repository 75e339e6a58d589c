#pragma once
// Protects short secrets (integration credentials) for storage in the configuration files, in
// machine scope: whatever this computer protects, any process on it can read back, and no other
// computer can. The protected form is base64 text.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace quorvel {

struct DpapiError {
    enum class Kind { ProtectFailed, UnprotectFailed, Base64Decode, Unavailable };
    Kind kind;
    std::string detail;  // the system's, the decoder's or the UTF-8 checker's text
};

// "CryptProtectData failed: {}", "CryptUnprotectData failed: {}", "base64 decode failed: {}" or
// "DPAPI not available on this platform".
std::string dpapi_error_message(const DpapiError& e);

// The empty text stays empty; anything else gives a new protected text every time.
tl::expected<std::string, DpapiError> dpapi_encrypt(std::string_view text);
// The reverse of `dpapi_encrypt`; the protected text must be canonical padded base64.
tl::expected<std::string, DpapiError> dpapi_decrypt(std::string_view protected_b64);

// Where this machine's protection key is kept: beside the "Global" configuration file, whose
// folder the program fixes at start (`machine_key_beside`), before anything is protected. Until
// it is set (or after it is set to nothing) both operations fail.
void set_machine_key_path(std::optional<std::filesystem::path> path);
std::filesystem::path machine_key_path();

}  // namespace quorvel
