// Build-time tool: turns the page's build output into C++ source compiled into the executable.
//
//   asset_embed assets <out.cpp> <dist-dir> <fallback-dir>
//       Every file of <dist-dir> (or of <fallback-dir> when <dist-dir> holds no index.html)
//       becomes one brotli stream (quality 11, 2^22 window) keyed by "/" + its relative path;
//       every .js and .mjs file adds "'sha256-<base64>'" to the script hashes.
//   asset_embed text <out.cpp> <symbol> <file>
//       The file's text as `extern const std::string_view <symbol>` (the bridge bootstrap).
//
// The output file is only rewritten when its content changes, so an unchanged page does not
// recompile the executable.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_if_changed(const fs::path& p, const std::string& content) {
    std::error_code ec;
    if (fs::exists(p, ec)) {
        if (read_file(p) == content) return;
    }
    fs::create_directories(p.parent_path(), ec);
    const fs::path tmp = p.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out) throw std::runtime_error("cannot write " + tmp.string());
    }
    fs::rename(tmp, p);
}

std::string brotli(const std::string& in) {
    std::string out(BrotliEncoderMaxCompressedSize(in.size()) + 1024, '\0');
    size_t out_size = out.size();
    if (!BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, in.size(),
                               reinterpret_cast<const uint8_t*>(in.data()), &out_size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli compression failed");
    }
    out.resize(out_size);
    return out;
}

std::string sha256_csp_hash(const std::string& in) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(in.data()), in.size(), digest);
    unsigned char b64[64];
    const int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

// A C++ string literal that holds any bytes (octal escapes keep the compiler fast on large data).
std::string bytes_literal(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size() * 3 + bytes.size() / 64 * 4 + 4);
    out += '"';
    size_t col = 0;
    for (unsigned char c : bytes) {
        if (col >= 96) {
            out += "\"\n    \"";
            col = 0;
        }
        char buf[8];
        // An octal escape is at most three digits, so always write three to stay unambiguous.
        std::snprintf(buf, sizeof buf, "\\%03o", c);
        out += buf;
        col += 4;
    }
    out += '"';
    return out;
}

std::string escape_key(const std::string& key) {
    std::string out;
    for (char c : key) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

bool is_script(const fs::path& p) {
    const auto ext = p.extension().string();
    return ext == ".js" || ext == ".mjs";
}

struct Entry {
    std::string key;
    std::string stored;
    size_t original_size = 0;
    std::string hash;  // empty for non-scripts
};

int embed_assets(const fs::path& out, const fs::path& dist, const fs::path& fallback) {
    const bool have_dist = fs::is_regular_file(dist / "index.html");
    const fs::path root = have_dist ? dist : fallback;
    if (!have_dist && fallback.empty()) {
        // Release builds pass no placeholder: a program without its page is no release.
        std::cerr << "asset_embed: " << dist.string()
                  << " has no index.html; a release needs the built page "
                     "(cd ui && npm ci && npm run build)\n";
        return 1;
    }
    if (!have_dist) {
        std::cerr << "asset_embed: " << dist.string()
                  << " has no index.html; embedding the placeholder page\n";
    }

    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());

    std::vector<std::future<Entry>> jobs;
    for (const auto& f : files) {
        jobs.push_back(std::async(std::launch::async, [f, &root] {
            Entry e;
            e.key = "/" + fs::relative(f, root).generic_string();
            const std::string content = read_file(f);
            e.original_size = content.size();
            e.stored = brotli(content);
            if (is_script(f)) e.hash = sha256_csp_hash(content);
            return e;
        }));
    }
    std::vector<Entry> entries;
    for (auto& j : jobs) entries.push_back(j.get());
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.key < b.key; });

    std::ostringstream s;
    s << "// Generated by asset_embed from " << (have_dist ? "the page build" : "the placeholder")
      << "; do not edit.\n"
      << "#include \"webview/asset_table.h\"\n\nnamespace quorvel {\nnamespace {\n\n";
    for (size_t i = 0; i < entries.size(); ++i) {
        s << "// " << entries[i].key << ": " << entries[i].original_size << " bytes\n"
          << "constexpr char asset_" << i << "[] =\n    " << bytes_literal(entries[i].stored)
          << ";\n\n";
    }
    s << "constexpr EmbeddedAsset entries[] = {\n";
    for (size_t i = 0; i < entries.size(); ++i) {
        s << "    {\"" << escape_key(entries[i].key) << "\", {asset_" << i << ", "
          << entries[i].stored.size() << "}},\n";
    }
    s << "};\n\nconstexpr std::string_view script_hashes[] = {\n";
    size_t hash_count = 0;
    for (const auto& e : entries) {
        if (e.hash.empty()) continue;
        s << "    \"" << e.hash << "\",\n";
        ++hash_count;
    }
    if (hash_count == 0) s << "    \"\",\n";
    s << "};\n\n}  // namespace\n\n"
      << "const EmbeddedAssetTable& embedded_asset_table() {\n"
      << "    static const EmbeddedAssetTable table{entries, std::span(script_hashes, "
      << hash_count << ")};\n"
      << "    return table;\n}\n\n}  // namespace quorvel\n";
    write_if_changed(out, s.str());
    return 0;
}

int embed_text(const fs::path& out, const std::string& symbol, const fs::path& file) {
    const std::string content = read_file(file);
    std::ostringstream s;
    s << "// Generated by asset_embed from " << file.filename().string() << "; do not edit.\n"
      << "#include <string_view>\n\nnamespace quorvel {\n\n"
      << "extern const std::string_view " << symbol << ";\n"
      << "namespace {\nconstexpr char text[] =\n    " << bytes_literal(content) << ";\n}\n"
      << "const std::string_view " << symbol << "{text, sizeof text - 1};\n\n"
      << "}  // namespace quorvel\n";
    write_if_changed(out, s.str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "assets" && argc == 5) {
            const std::string fallback = argv[4];
            return embed_assets(argv[2], argv[3], fallback == "--no-placeholder" ? "" : fallback);
        }
        if (mode == "text" && argc == 5) return embed_text(argv[2], argv[3], argv[4]);
        std::cerr << "usage: asset_embed assets <out.cpp> <dist-dir> <fallback-dir>\n"
                     "       asset_embed text <out.cpp> <symbol> <file>\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "asset_embed: " << e.what() << "\n";
        return 1;
    }
}
