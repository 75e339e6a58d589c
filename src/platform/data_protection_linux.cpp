// Linux has no system data protection service, so the machine scope is built here: AES-256-GCM
// under a random 256-bit key kept in a file beside the installation-wide configuration file
// (the program names it at start), readable only by its owner (and the group where the
// installation grants one; the package's postinst creates it for the group "quorvel").
//
// Protected blob: version (1 byte) | nonce (12) | ciphertext | tag (16), with the version byte as
// associated data, written as standard base64.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "common/base64.h"
#include "common/utf8.h"
#include "platform/data_protection.h"
#include "platform/private_files.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

constexpr unsigned char kVersion = 1;
constexpr std::size_t kKeyBytes = 32, kNonceBytes = 12, kTagBytes = 16;
using Key = std::array<unsigned char, kKeyBytes>;

std::mutex g_lock;
std::optional<fs::path> g_key_path;
std::map<fs::path, Key> g_keys;  // keys already read, by file

std::string errno_text(int err) {
    return std::error_code(err, std::system_category()).message();
}

tl::expected<Key, std::string> read_key(int fd, const fs::path& path) {
    Key key{};
    std::size_t got = 0;
    while (got < key.size()) {
        const ssize_t n = ::read(fd, key.data() + got, key.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            return tl::unexpected(
                fmt::format("machine key {}: {}", path.string(), errno_text(errno)));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    unsigned char extra = 0;
    if (got != key.size() || ::read(fd, &extra, 1) != 0) {
        return tl::unexpected(fmt::format("machine key {} is damaged", path.string()));
    }
    return key;
}

tl::expected<Key, std::string> open_key(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return tl::unexpected(
            errno == ENOENT ? std::string()
                            : fmt::format("machine key {}: {}", path.string(), errno_text(errno)));
    auto key = read_key(fd, path);
    ::close(fd);
    return key;
}

// First use on this machine: a fresh key, written whole to a private file and then linked into
// place, so a concurrent first use elsewhere either wins the race or reads the winner's key.
tl::expected<Key, std::string> create_key(const fs::path& path) {
    auto fail = [&](std::string what) {
        return tl::unexpected(fmt::format("machine key {}: {}", path.string(), what));
    };
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    if (ec) return fail(ec.message());
    Key key{};
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return fail("no random bytes");
    std::string tmpl = path.string() + ".tmp-XXXXXX";
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return fail(errno_text(errno));
    const fs::path tmp = tmpl;
    auto cleanup = [&] { ::unlink(tmp.c_str()); };
    // Owner and, where the umask allows, the installation's group; never other users.
    if (::fchmod(fd, 0660 & ~process_umask()) != 0 ||
        ::write(fd, key.data(), key.size()) != static_cast<ssize_t>(key.size()) ||
        ::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        cleanup();
        return fail(errno_text(err));
    }
    ::close(fd);
    if (::link(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        cleanup();
        if (err == EEXIST) return open_key(path);
        return fail(errno_text(err));
    }
    cleanup();
    return key;
}

tl::expected<Key, std::string> machine_key() {
    const fs::path path = machine_key_path();
    // Guessing a place would make a key that the next start, looking beside the Global file,
    // does not find: everything protected with it would be lost.
    if (path.empty()) return tl::unexpected(std::string("the machine key's place is not set"));
    std::lock_guard guard(g_lock);
    if (auto it = g_keys.find(path); it != g_keys.end()) return it->second;
    auto key = open_key(path);
    if (!key && key.error().empty()) key = create_key(path);
    if (key) g_keys[path] = *key;
    return key;
}

struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

std::string dpapi_error_message(const DpapiError& e) {
    switch (e.kind) {
        case DpapiError::Kind::ProtectFailed:
            return fmt::format("CryptProtectData failed: {}", e.detail);
        case DpapiError::Kind::UnprotectFailed:
            return fmt::format("CryptUnprotectData failed: {}", e.detail);
        case DpapiError::Kind::Base64Decode:
            return fmt::format("base64 decode failed: {}", e.detail);
        case DpapiError::Kind::Unavailable:
            return "DPAPI not available on this platform";
    }
    return e.detail;
}

void set_machine_key_path(std::optional<fs::path> path) {
    std::lock_guard guard(g_lock);
    g_key_path = std::move(path);
}

fs::path machine_key_path() {
    std::lock_guard guard(g_lock);
    return g_key_path.value_or(fs::path());
}

tl::expected<std::string, DpapiError> dpapi_encrypt(std::string_view text) {
    if (text.empty()) return std::string();
    auto fail = [](std::string what) {
        return tl::unexpected(DpapiError{DpapiError::Kind::ProtectFailed, std::move(what)});
    };
    auto key = machine_key();
    if (!key) return fail(key.error());

    std::string blob(1 + kNonceBytes + text.size() + kTagBytes, '\0');
    auto* out = reinterpret_cast<unsigned char*>(blob.data());
    out[0] = kVersion;
    unsigned char* nonce = out + 1;
    unsigned char* body = nonce + kNonceBytes;
    if (RAND_bytes(nonce, kNonceBytes) != 1) return fail("no random bytes");
    CipherCtx c;
    int len = 0, fin = 0;
    if (c.ctx == nullptr ||
        EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key->data(), nonce) != 1 ||
        EVP_EncryptUpdate(c.ctx, nullptr, &len, out, 1) != 1 ||
        EVP_EncryptUpdate(c.ctx, body, &len, reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size())) != 1 ||
        EVP_EncryptFinal_ex(c.ctx, body + len, &fin) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, body + text.size()) != 1) {
        return fail("AES-256-GCM encryption failed");
    }
    return base64_encode(blob);
}

tl::expected<std::string, DpapiError> dpapi_decrypt(std::string_view protected_b64) {
    if (protected_b64.empty()) return std::string();
    auto fail = [](std::string what) {
        return tl::unexpected(DpapiError{DpapiError::Kind::UnprotectFailed, std::move(what)});
    };
    auto blob = base64_decode(protected_b64);
    if (!blob) return tl::unexpected(DpapiError{DpapiError::Kind::Base64Decode, blob.error()});
    const auto* in = reinterpret_cast<const unsigned char*>(blob->data());
    if (blob->size() < 1 + kNonceBytes + kTagBytes)
        return fail("the data is not a protected value");
    if (in[0] != kVersion) return fail(fmt::format("unknown protection version {}", in[0]));
    auto key = machine_key();
    if (!key) return fail(key.error());

    const std::size_t body_len = blob->size() - 1 - kNonceBytes - kTagBytes;
    const unsigned char* nonce = in + 1;
    const unsigned char* body = nonce + kNonceBytes;
    std::string text(body_len, '\0');
    auto* plain = reinterpret_cast<unsigned char*>(text.data());
    CipherCtx c;
    int len = 0, fin = 0;
    unsigned char tag[kTagBytes];
    std::copy(body + body_len, body + body_len + kTagBytes, tag);
    if (c.ctx == nullptr ||
        EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key->data(), nonce) != 1 ||
        EVP_DecryptUpdate(c.ctx, nullptr, &len, in, 1) != 1 ||
        EVP_DecryptUpdate(c.ctx, plain, &len, body, static_cast<int>(body_len)) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, tag) != 1 ||
        EVP_DecryptFinal_ex(c.ctx, plain + len, &fin) != 1) {
        return fail("the data was not protected on this computer, or it was altered");
    }
    if (auto bad = utf8_error(text)) return fail(fmt::format("utf-8: {}", *bad));
    return text;
}

}  // namespace quorvel
