#include "standins/update_feed_standin.h"

#include <cstring>

#include <sodium.h>

#include <stdexcept>

#include <httplib.h>

namespace quorvel::standins {

namespace {

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Padded encoding, three bytes to four characters. The two bytes "Ed" become 0x456400, whose
// leading six-bit groups 17, 22 and 16 give "RWQ=". The loop tests i + 2 < size rather than
// subtracting from the size, which would wrap for inputs shorter than two bytes.
std::string base64(std::string_view in) {
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                           (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += kB64[(v >> s) & 63];
    }
    // Here i stands at the first byte not yet encoded. With a multiple of three, or empty input,
    // neither branch runs and no padding is added.
    if (i + 1 == in.size()) {
        const unsigned v = static_cast<unsigned char>(in[i]) << 16;
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                           (static_cast<unsigned char>(in[i + 1]) << 8);
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// The view does not own its bytes, so the array must outlive it; callers below copy it into a
// string at once.
template <size_t N>
std::string_view bytes(const std::array<std::uint8_t, N>& a) {
    return {reinterpret_cast<const char*>(a.data()), N};
}

std::string key_id_hex(const std::array<std::uint8_t, 8>& id) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Runs from the last byte to the first, printing the id as a little-endian number: bytes 01 02
    // ... 08 give "0807060504030201". Testing before the decrement lets the unsigned index stop
    // after zero.
    for (size_t i = id.size(); i-- > 0;) {
        out += hex[id[i] >> 4];
        out += hex[id[i] & 15];
    }
    return out;
}

}  // namespace

MinisignKeyPair MinisignKeyPair::generate() {
    // sodium_init returns 1 when the library is already running, so only a negative result is a
    // failure and repeated calls are fine.
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
    MinisignKeyPair k;
    crypto_sign_keypair(k.public_key.data(), k.secret_key.data());
    randombytes_buf(k.key_id.data(), k.key_id.size());
    return k;
}

std::string MinisignKeyPair::public_key_text() const {
    // The second line packs 2 + 8 + 32 = 42 bytes into 56 characters. The file is then 114 bytes
    // long, and encoding it again yields 152 characters.
    const std::string file =
        "untrusted comment: minisign public key: " + key_id_hex(key_id) + "\n" +
        base64(std::string("Ed") + std::string(bytes(key_id)) + std::string(bytes(public_key))) +
        "\n";
    return base64(file);
}

std::string MinisignKeyPair::sign(std::string_view data, bool prehashed,
                                  std::string_view trusted_comment) const {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    const auto* message = reinterpret_cast<const unsigned char*>(data.data());
    unsigned long long length = data.size();
    // When hashing, message is redirected into digest, which must therefore stay alive until the
    // signing call below.
    if (prehashed) {
        crypto_generichash(digest.data(), digest.size(), message, length, nullptr, 0);
        message = digest.data();
        length = digest.size();
    }
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr, message, length, secret_key.data());
    // The second signature covers the raw 64 signature bytes followed by the trusted comment
    // without its "trusted comment: " label, binding the two together.
    std::string global_message(reinterpret_cast<const char*>(sig.data()), sig.size());
    global_message += trusted_comment;
    std::array<unsigned char, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(global_message.data()),
                         global_message.size(), secret_key.data());
    // The two-letter tag tells a verifier whether to hash the data first. A trusted comment must
    // be a single line, or the four-line layout breaks.
    return "untrusted comment: signature from the update feed stand-in\n" +
           base64(std::string(prehashed ? "ED" : "Ed") + std::string(bytes(key_id)) +
                  std::string(reinterpret_cast<const char*>(sig.data()), sig.size())) +
           "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
           base64(std::string_view(reinterpret_cast<const char*>(global.data()), global.size())) +
           "\n";
}

// The signature file already holds base64 lines; this adds the outer layer that keeps its line
// breaks out of the feed's JSON string.
std::string feed_signature(const std::string& signature_file) {
    return base64(signature_file);
}

// Writes the 8-byte id before the 64-byte secret key, the order from_text relies on. The public
// key is left out because it can be derived.
std::string MinisignKeyPair::to_text() const {
    std::string raw(reinterpret_cast<const char*>(key_id.data()), key_id.size());
    raw.append(reinterpret_cast<const char*>(secret_key.data()), secret_key.size());
    return base64(raw);
}

std::optional<MinisignKeyPair> MinisignKeyPair::from_text(std::string_view text) {
    // Decoded data is never longer than its text, so this buffer suffices. With no ignored
    // characters and no end pointer, a stray newline makes decoding fail; any decoded length but
    // 72 is refused too.
    std::string raw(text.size(), '\0');
    std::size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), text.data(),
                          text.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        len != 8 + 64) {
        return std::nullopt;
    }
    MinisignKeyPair k;
    std::memcpy(k.key_id.data(), raw.data(), 8);
    std::memcpy(k.secret_key.data(), raw.data() + 8, 64);
    crypto_sign_ed25519_sk_to_pk(k.public_key.data(), k.secret_key.data());
    return k;
}

std::string package_file_name(const std::string& version) {
    return "quorvel_" + version + "_amd64.deb";
}

UpdateFeedStandin::UpdateFeedStandin() : UpdateFeedStandin(MinisignKeyPair::generate()) {}

UpdateFeedStandin::UpdateFeedStandin(MinisignKeyPair key) : key_(std::move(key)) {
    // Maps a request to the route name its handler is registered under. The feed path must match
    // exactly, while a package path needs only the prefix, so every package name shares one route.
    set_router([](const std::string& method, const std::string& path) -> std::string {
        if (method != "GET") return "";
        if (path == update::kFeed) return update::kFeed;
        if (path.rfind(update::kPackage, 0) == 0) return update::kPackage;
        return "";
    });
    on(update::kFeed, [this](const httplib::Request&, httplib::Response& res, RecordedRequest&) {
        reply_json(res, 200, feed_document());
    });
    on(update::kPackage,
       [this](const httplib::Request&, httplib::Response& res, RecordedRequest& r) {
           // The router checked only the prefix, so the full file name is compared here. Before
           // the first publish the package is empty and the answer is 404. Holding the lock keeps
           // the version and the bytes from the same release.
           std::lock_guard lock(release_mutex_);
           if (release_.package.empty() ||
               r.path != update::kPackage + package_file_name(release_.version)) {
               reply_json(res, 404, {{"detail", "no such package"}});
               return;
           }
           res.status = 200;
           res.set_content(release_.package, "application/octet-stream");
       });
}

UpdateFeedStandin::~UpdateFeedStandin() {
    // The handlers capture this and use members of this class, so the server has to stop before
    // those members are destroyed.
    stop();
}

void UpdateFeedStandin::publish(PublishedRelease release) {
    std::lock_guard lock(release_mutex_);
    release_ = std::move(release);
}

std::string UpdateFeedStandin::feed_url() const {
    return base_url() + update::kFeed;
}

std::string UpdateFeedStandin::package_url() const {
    std::lock_guard lock(release_mutex_);
    return base_url() + update::kPackage + package_file_name(release_.version);
}

nlohmann::json UpdateFeedStandin::feed_document() const {
    // package_url locks the same non-recursive mutex, so it must be called before the lock is
    // taken here; the reverse order would deadlock.
    const std::string url = package_url();
    std::lock_guard lock(release_mutex_);
    nlohmann::json doc = {{"version", release_.version}, {"notes", release_.notes}};
    // An unset date leaves the member out instead of writing null.
    if (release_.pub_date) doc["pub_date"] = *release_.pub_date;
    doc["platforms"] = {
        {"linux-x86_64",
         {{"url", url}, {"signature", feed_signature(key_.sign(release_.package))}}},
        {"linux-aarch64",
         {{"url", url}, {"signature", feed_signature(key_.sign(release_.package))}}}};
    return doc;
}

}  // namespace quorvel::standins
