/*
 * Gathers the places a sidecar binary may lie and picks one. The search inputs are read from the
 * process first, then turned into an ordered list of paths, and the first path that is a regular
 * file wins. Keeping the inputs in a plain struct lets the ordering run on any values without
 * touching the environment.
 */
#include "sidecar/sidecar_locate.h"

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "sidecar/line_reader.h"

namespace quorvel {

namespace fs = std::filesystem;

// dev_root stays empty here, so the development path resolves against the working directory. A
// failed symlink read only leaves the executable unset.
SidecarSearch current_sidecar_search() {
    SidecarSearch s;
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && !exe.empty()) s.executable = exe;
    if (const char* env = std::getenv("FAX_SIDECAR_PATH");
        env != nullptr && is_well_formed_utf8(env)) {
        s.env_path = env;
    }
    return s;
}

std::vector<fs::path> sidecar_candidates(const SidecarSearch& search) {
    std::vector<fs::path> list;
    if (search.executable && search.executable->has_parent_path()) {
        const fs::path dir = search.executable->parent_path();
        list.push_back(dir / kSidecarFileName);
        list.push_back(dir / "binaries" / kSidecarFileName);
        list.push_back(dir / kSidecarTargetFileName);
    }
    const fs::path dev =
        search.dev_root.empty() ? fs::path(kSidecarDevPath) : search.dev_root / kSidecarDevPath;
    std::error_code ec;
    if (fs::exists(dev, ec)) list.push_back(dev);
    // Inserted last but at the front, so it outranks the rest. It is not checked here: if it names
    // no file, choose_sidecar moves on to the next entry.
    if (search.env_path) list.insert(list.begin(), fs::path(*search.env_path));
    return list;
}

std::optional<fs::path> choose_sidecar(const std::vector<fs::path>& candidates) {
    for (const auto& c : candidates) {
        // The error_code overload turns a missing or unreadable path into false instead of an
        // exception.
        std::error_code ec;
        if (fs::is_regular_file(c, ec)) return c;
    }
    return std::nullopt;
}

std::string candidate_list_debug(const std::vector<fs::path>& candidates) {
    std::string out = "[";
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (i > 0) out += ", ";
        out += '"';
        for (unsigned char c : candidates[i].string()) {
            switch (c) {
                case '\\':
                    out += "\\\\";
                    break;
                case '"':
                    out += "\\\"";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\0':
                    out += "\\0";
                    break;
                default:
                    if (c < 0x20 || c == 0x7F) {
                        out += fmt::format("\\u{{{:x}}}", c);
                    } else {
                        out += static_cast<char>(c);
                    }
            }
        }
        out += '"';
    }
    out += ']';
    return out;
}

}  // namespace quorvel
