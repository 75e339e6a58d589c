/*
 * Tests how packed page files are looked up, decompressed and served. The fixture builds a small
 * table of brotli streams, one of them broken, and the tests ask for it through get_asset, which
 * wants an exact key, and serve_asset_path, which normalizes the path and falls back to other
 * pages. URI trimming is tested separately. The last test inspects the table built into the
 * program and recomputes its script hashes.
 */
#include "webview/asset_table.h"

#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quorvel {
namespace {

std::string compress(const std::string& in) {
    // The encoder needs its output space up front; the bound for this input size plus 64 spare
    // bytes leaves room for very small inputs too.
    std::string out(BrotliEncoderMaxCompressedSize(in.size()) + 64, '\0');
    size_t n = out.size();
    // `n` goes in as the buffer's capacity and comes back as the number of bytes written, so the
    // resize below must follow this call.
    BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, in.size(),
                          reinterpret_cast<const uint8_t*>(in.data()), &n,
                          reinterpret_cast<uint8_t*>(out.data()));
    out.resize(n);
    return out;
}

// The eight-byte PNG signature followed by filler: enough for detection by content, though not a
// decodable image.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest-of-png";

// A small page build: the keys are our own, not any real build's chunk names.
class AssetTableTest : public ::testing::Test {
  protected:
    // Keys are added in ascending byte order. Keep new ones in their sorted place, and adjust the
    // index used for "/broken.js" if one goes in before it.
    void SetUp() override {
        add("/assets/app-1a2b3c4d.js", "console.log('app')");
        add("/assets/pdf.worker-5e6f7a8b.mjs", "self.onmessage = () => {}");
        add("/assets/style-9c0d1e2f.css", "body{margin:0}");
        add("/broken.js", "");  // replaced by a broken stream below
        add("/docs/index.html", "<p>docs</p>");
        add("/favicon.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
        add("/help.html", "<p>help</p>");
        add("/index.html", "<!doctype html><div id=root></div>");
        add("/logo.png", kPng);
        // Index 3 is "/broken.js", the fourth key added. Its valid stream is swapped for bytes
        // that do not decompress.
        stored_[3] = "\x1b\xff\xff not brotli";
        // Entries are made only after all keys are added and the broken stream is in place, so
        // they refer to the final contents. keys_ and stored_ stay in the fixture as long as the
        // table does.
        for (size_t i = 0; i < keys_.size(); ++i) entries_.push_back({keys_[i], stored_[i]});
        table_ = EmbeddedAssetTable{entries_, {}};
    }

    void add(std::string key, const std::string& content) {
        keys_.push_back(std::move(key));
        stored_.push_back(compress(content));
    }

    std::vector<std::string> keys_, stored_;
    std::vector<EmbeddedAsset> entries_;
    EmbeddedAssetTable table_;
};

// A repeated request gives the same text again. A missing key and a broken stream look alike to
// the caller: both return no value.
TEST_F(AssetTableTest, GetAssetDecompressesEachCall) {
    EXPECT_EQ(get_asset(table_, "/help.html"), "<p>help</p>");
    EXPECT_EQ(get_asset(table_, "/help.html"), "<p>help</p>");
    EXPECT_EQ(get_asset(table_, "/missing"), std::nullopt);
    EXPECT_EQ(get_asset(table_, "/broken.js"), std::nullopt);
}

// The cases cover trailing and doubled slashes, percent decoding, an added ".html", an added
// "/index.html", and finally the entry page. The last lets the page handle its own routes:
// "/history" matches no file and gets "/index.html".
TEST_F(AssetTableTest, ServesWithFallbacks) {
    struct Case {
        const char* path;
        const char* key;
    } cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/assets/style-9c0d1e2f.css/", "/assets/style-9c0d1e2f.css"},
        {"/logo%2Epng", "/logo.png"},
        {"/help", "/help.html"},
        {"/docs", "/docs/index.html"},
        {"/history", "/index.html"},
        {"/assets", "/index.html"},
        {"//assets//app-1a2b3c4d.js", "/assets/app-1a2b3c4d.js"},
        {"/broken.js", "/index.html"},  // a broken stream counts as absent
        {"/100%", "/index.html"},       // a stray "%" is kept, not decoded
    };
    for (const auto& c : cases) {
        auto served = serve_asset_path(table_, c.path);
        ASSERT_TRUE(served.has_value()) << c.path;
        // Comparing the key that was served, not the content, shows which fallback step found the
        // file.
        EXPECT_EQ(served->key, c.key) << c.path;
    }
}

TEST_F(AssetTableTest, ContentTypes) {
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {
        {"/", "text/html"},
        {"/assets/app-1a2b3c4d.js", "text/javascript"},
        {"/assets/pdf.worker-5e6f7a8b.mjs", "text/javascript"},  // module workers need it
        {"/assets/style-9c0d1e2f.css", "text/css"},
        {"/logo.png", "image/png"},
        {"/favicon.svg", "image/svg+xml"},
    };
    for (const auto& c : cases) {
        auto served = serve_asset_path(table_, c.path);
        ASSERT_TRUE(served.has_value()) << c.path;
        EXPECT_EQ(served->content_type, c.type) << c.path;
    }
    // The signature wins over the name, except for ".svg", which decides first.
    EXPECT_EQ(asset_content_type("/logo.js", kPng), "image/png");
    // SVG is text without a signature of its own, so its name is tested before the content, even
    // when the content begins like a PNG.
    EXPECT_EQ(asset_content_type("/image.svg", kPng), "image/svg+xml");
    // With neither a known signature nor a known extension, the type falls back to plain bytes.
    EXPECT_EQ(asset_content_type("/notes.unknown", "plain words"), "application/octet-stream");
}

TEST(AssetPathFromUri, StripsOriginQueryAndFragment) {
    EXPECT_EQ(asset_path_from_uri("quorvel://localhost/"), "/");
    EXPECT_EQ(asset_path_from_uri("quorvel://localhost"), "");
    EXPECT_EQ(asset_path_from_uri("quorvel://localhost/index.html?kiosk=1#top"), "/index.html");
    EXPECT_EQ(asset_path_from_uri("quorvel://localhost?kiosk"), "");
    // The cut is made at whichever of "?" and "#" comes first. Percent escapes stay as they are,
    // because serve_asset_path decodes them later.
    EXPECT_EQ(asset_path_from_uri("quorvel://localhost/a%2Eb#x?y"), "/a%2Eb");
}

TEST(EmbeddedPage, HasEntryPageAndHashesForEveryScript) {
    // Whatever page was built (or the placeholder): an entry page, and one hash per script.
    const auto& table = embedded_asset_table();
    ASSERT_TRUE(get_asset(table, "/index.html").has_value());
    std::vector<std::string> expected;
    for (const auto& e : table.entries) {
        // Both script extensions count, since module workers are shipped as ".mjs".
        if (!e.key.ends_with(".js") && !e.key.ends_with(".mjs")) continue;
        auto bytes = get_asset(table, e.key);
        ASSERT_TRUE(bytes.has_value()) << e.key;
        unsigned char digest[SHA256_DIGEST_LENGTH];
        // The hash covers the decompressed bytes, because those are what the browser receives and
        // compares with the policy.
        SHA256(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(), digest);
        unsigned char b64[64];
        // 32 digest bytes become 44 base64 characters plus a terminating zero, which fits in 64.
        // The returned length leaves out the zero.
        const int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
        expected.push_back("'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'");
    }
    std::vector<std::string> actual(table.script_hashes.begin(), table.script_hashes.end());
    // Order does not matter, so both lists are sorted. Duplicates are kept, which means that a
    // missing, extra or stale hash makes the lists differ.
    std::sort(expected.begin(), expected.end());
    std::sort(actual.begin(), actual.end());
    EXPECT_EQ(actual, expected);
}

}  // namespace
}  // namespace quorvel
