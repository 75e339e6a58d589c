#pragma once
// A loopback stand-in of the release host: the update feed at "/quorvel/update.json" and the
// packages it names under "/quorvel/packages/", signed in the minisign format with a key pair the
// stand-in generates (libsodium), so the application can be pointed at it with that public key.
//
//   UpdateFeedStandin feed;
//   feed.publish({"9.1.0", "Faster sending", "2026-12-01T09:00:00Z", package_bytes});
//   feed.start();
//   feed.feed_url();                 // "http://127.0.0.1:<port>/quorvel/update.json"
//   feed.key().public_key_text();    // the 152-character key to trust
//   feed.script(update::kFeed, Scripted::reply(500));   // faults, as on every stand-in
//
// Signing with another key, a broken signature or an unsigned package is a test's own feed
// document, served through `script`; `signature_of` builds the signature texts for those.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "standins/standin_server.h"

namespace quorvel::standins {

namespace update {
inline constexpr const char* kFeed = "/quorvel/update.json";
inline constexpr const char* kPackage = "/quorvel/packages/";
}  // namespace update

class MinisignKeyPair {
  public:
    static MinisignKeyPair generate();
    // The key id and secret key as base64, to keep a key pair across runs (the stand-ins'
    // --state-dir), and back.
    std::string to_text() const;
    static std::optional<MinisignKeyPair> from_text(std::string_view text);

    // The base64 of the two-line public key file, as the application's settings carry it.
    std::string public_key_text() const;
    // The four-line signature file of `data` ("ED": over its BLAKE2b-512 hash; legacy "Ed":
    // over the data itself).
    std::string sign(std::string_view data, bool prehashed = true,
                     std::string_view trusted_comment = "timestamp:1765000000") const;

    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> public_key{};
    std::array<std::uint8_t, 64> secret_key{};
};

struct PublishedRelease {
    std::string version;
    std::string notes;
    std::optional<std::string> pub_date;
    std::string package;  // the bytes served and signed
};

class UpdateFeedStandin final : public StandinServer {
  public:
    UpdateFeedStandin();
    explicit UpdateFeedStandin(MinisignKeyPair key);
    ~UpdateFeedStandin() override;

    // Replaces the release the feed offers; its package is signed with `key()`.
    void publish(PublishedRelease release);
    const MinisignKeyPair& key() const { return key_; }

    std::string feed_url() const;
    std::string package_url() const;
    // The feed document as served now, for tests that serve a changed copy of it.
    nlohmann::json feed_document() const;

  private:
    MinisignKeyPair key_;
    mutable std::mutex release_mutex_;
    PublishedRelease release_;
};

// The base64 of a signature file, as a feed's "signature" member carries it.
std::string feed_signature(const std::string& signature_file);

}  // namespace quorvel::standins
