#pragma once
// The page compiled into the executable: each file of the page build as a brotli stream keyed by
// its path, with the script hashes of its .js/.mjs files. The build step (embed/asset_embed.cpp)
// generates the table; this file holds the lookup and the content types the asset scheme serves.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvel {

struct EmbeddedAsset {
    std::string_view key;     // "/" + path relative to the page build, "/" separators
    std::string_view stored;  // brotli stream
};

struct EmbeddedAssetTable {
    std::span<const EmbeddedAsset> entries;           // sorted by key
    std::span<const std::string_view> script_hashes;  // "'sha256-<base64>'"
};

// The table generated from ui/dist (or from the placeholder page when the page was not built).
const EmbeddedAssetTable& embedded_asset_table();

// The decompressed bytes of `key`, or nothing when the key is absent or its stream is broken.
// Decompresses anew on every call.
std::optional<std::string> get_asset(const EmbeddedAssetTable& table, std::string_view key);

struct ServedAsset {
    std::string key;  // the key that matched, after the fallbacks
    std::string bytes;
    std::string content_type;
};

// A request path (query and fragment already removed) served with the fallbacks: the path, then
// path + ".html", path + "/index.html", then "/index.html".
std::optional<ServedAsset> serve_asset_path(const EmbeddedAssetTable& table,
                                            std::string_view request_path);

// The path of a request URI of our scheme: no scheme and host, no query, no fragment.
std::string asset_path_from_uri(std::string_view uri);

// ".svg" first, then the content's signature, then the extension for js/mjs/css/html.
std::string asset_content_type(std::string_view key, std::string_view bytes);

}  // namespace quorvel
