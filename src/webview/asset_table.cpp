/*
 * Serves the page's files out of a sorted, brotli-compressed table in memory. A request URI is
 * reduced to its path, the path is decoded and normalised into a key, and a short list of
 * candidate keys is tried until one decompresses. The content type is then chosen from the matched
 * key and the decompressed bytes, not from what was requested. Nothing is cached or shared between
 * calls.
 */
#include "webview/asset_table.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include <brotli/decode.h>

namespace quorvel {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
    // The size test comes first because the unsigned subtraction would wrap around for a text
    // shorter than the suffix.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%2E" -> "."; a "%" that starts no valid escape stays as it is.
std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        // An escape needs two characters after the "%", so a text ending in "%2" keeps it
        // literally. Decoding is a single pass: "%252E" becomes "%2E", not ".".
        if (in[i] == '%' && i + 2 < in.size()) {
            const int hi = hex_value(in[i + 1]);
            const int lo = hex_value(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += in[i];
    }
    return out;
}

// "/" + the non-empty parts of `path` joined by "/".
std::string normalise_key(std::string_view path) {
    std::string key;
    size_t start = 0;
    // Repeated, leading and trailing slashes yield empty parts and vanish: "//a///b/" becomes
    // "/a/b". Parts such as ".." get no special meaning and are kept as text, to be matched
    // literally against the table.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) {
            key += '/';
            key += path.substr(start, end - start);
        }
        start = end + 1;
    }
    return key.empty() ? "/" : key;
}

// The binary search needs entries sorted by the same byte-wise order that string_view uses; in a
// table sorted otherwise, existing keys could be missed.
const EmbeddedAsset* find_entry(const EmbeddedAssetTable& table, std::string_view key) {
    auto it =
        std::lower_bound(table.entries.begin(), table.entries.end(), key,
                         [](const EmbeddedAsset& a, std::string_view k) { return a.key < k; });
    if (it == table.entries.end() || it->key != key) return nullptr;
    return &*it;
}

std::optional<std::string> decompress(std::string_view stored) {
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (st == nullptr) return std::nullopt;
    std::string out;
    // Four times the stored size is only a starting guess; the string still grows when the content
    // is larger.
    out.reserve(stored.size() * 4);
    std::array<uint8_t, 4096> block;
    const uint8_t* next_in = reinterpret_cast<const uint8_t*>(stored.data());
    size_t avail_in = stored.size();
    BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // All input is offered at once, so more output is the only reason to go round again. A content
    // of 10000 bytes can come out as 4096, 4096 and 1808. A truncated stream asks for more input,
    // which ends the loop and counts as failure below.
    while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        uint8_t* next_out = block.data();
        size_t avail_out = block.size();
        r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(block.data()), block.size() - avail_out);
    }
    BrotliDecoderDestroyInstance(st);
    if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
}

struct Signature {
    // Patterns containing zero bytes are built with an explicit length, since a string_view made
    // from a plain literal ends at the first zero.
    std::string_view magic;
    size_t offset;
    const char* type;
};

// The file kinds a page build can hold; text formats have no signature and go by extension.
constexpr Signature signatures[] = {
    {"\x89PNG\r\n\x1a\n", 0, "image/png"},
    {"\xff\xd8\xff", 0, "image/jpeg"},
    {"GIF87a", 0, "image/gif"},
    {"GIF89a", 0, "image/gif"},
    {"WEBP", 8, "image/webp"},
    {std::string_view("\x00\x00\x01\x00", 4), 0, "image/x-icon"},
    {"%PDF-", 0, "application/pdf"},
    {"wOF2", 0, "font/woff2"},
    {"wOFF", 0, "font/woff"},
    {std::string_view("\x00\x01\x00\x00\x00", 5), 0, "font/ttf"},
    {"OTTO", 0, "font/otf"},
    {std::string_view("\x00"
                      "asm",
                      4),
     0, "application/wasm"},
};

// The first match in table order wins. The size test keeps short files from matching a pattern
// they cannot hold.
const char* sniff(std::string_view bytes) {
    for (const auto& s : signatures) {
        if (bytes.size() >= s.offset + s.magic.size() &&
            bytes.substr(s.offset, s.magic.size()) == s.magic) {
            // "RIFF....WEBP": the offset-8 tag alone is too weak.
            if (std::string_view(s.type) == "image/webp" && !starts_with(bytes, "RIFF")) continue;
            return s.type;
        }
    }
    return nullptr;
}

}  // namespace

std::optional<std::string> get_asset(const EmbeddedAssetTable& table, std::string_view key) {
    const EmbeddedAsset* e = find_entry(table, key);
    if (e == nullptr) return std::nullopt;
    return decompress(e->stored);
}

std::optional<ServedAsset> serve_asset_path(const EmbeddedAssetTable& table,
                                            std::string_view request_path) {
    std::string_view p = request_path;
    // Removed before decoding, so "/docs/" and "/docs" lead to the same candidates.
    if (ends_with(p, "/")) p.remove_suffix(1);
    // Decoding precedes the splitting into parts, so an encoded slash separates parts like a plain
    // one.
    std::string path = percent_decode(p);
    if (path.empty()) {
        // A request for "/" arrives here empty.
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }
    const std::string key = normalise_key(path);
    // For "/docs" these are "/docs", "/docs.html", "/docs/index.html" and finally the start page,
    // so an unknown path gets the page and not an error. Only a table without a readable
    // "/index.html" can yield nothing.
    const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
    for (const auto& candidate : candidates) {
        auto bytes = get_asset(table, candidate);
        // An entry whose stream is broken is passed over just like an absent one.
        if (!bytes) continue;
        ServedAsset served;
        served.key = candidate;
        // The type has to be worked out before the bytes are moved into the result. It follows the
        // candidate, so a missing script answered with the start page is not labelled as a script.
        served.content_type = asset_content_type(candidate, *bytes);
        served.bytes = std::move(*bytes);
        return served;
    }
    return std::nullopt;
}

std::string asset_path_from_uri(std::string_view uri) {
    std::string_view rest = uri;
    if (auto scheme = rest.find("://"); scheme != std::string_view::npos) {
        rest.remove_prefix(scheme + 3);
        const size_t slash = rest.find_first_of("/?#");
        rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash);
    }
    const size_t cut = rest.find_first_of("?#");
    if (cut != std::string_view::npos) rest = rest.substr(0, cut);
    return std::string(rest);
}

std::string asset_content_type(std::string_view key, std::string_view bytes) {
    if (ends_with(key, ".svg")) return "image/svg+xml";
    // Content outranks the extensions below, so PNG bytes under a ".js" key are served as
    // image/png.
    if (const char* t = sniff(bytes)) return t;
    // Extensions are compared case-sensitively; ".JS" falls through to the generic type.
    if (ends_with(key, ".js") || ends_with(key, ".mjs")) return "text/javascript";
    if (ends_with(key, ".css")) return "text/css";
    if (ends_with(key, ".html") || ends_with(key, ".htm")) return "text/html";
    if (ends_with(key, ".json") || ends_with(key, ".map")) return "application/json";
    if (ends_with(key, ".txt")) return "text/plain";
    return "application/octet-stream";
}

}  // namespace quorvel
