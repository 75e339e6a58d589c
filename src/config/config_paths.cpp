/*
 * Works out where the two configuration files live from a set of inputs, which
 * ConfigPathInputs::current() takes from the running process. The Device file has one fixed place
 * under LocalAppData; the Global file is searched for along an ordered list, and a separate
 * fallback applies when no entry of that list exists. The overloads without arguments collect the
 * inputs afresh on each call.
 */
#include "config/config_paths.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "common/utf8.h"
#include "config/config_store.h"
#include "platform/known_folders.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

const fs::path kShared = fs::path("shared") / "config" / "config.json";

fs::path user_folder(const fs::path& local_app_data) {
    return local_app_data / "Brightwell Labs, LLC" / "Quorvel" / "2.0";
}

// The error_code form reports failure without throwing; a path that cannot be examined counts as
// missing.
bool entry_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

std::string trim(std::string s) {
    const char* ws = " \t\r\n\f\v";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// The installation root recorded by the installer, when the file is readable text.
std::optional<fs::path> origin_root(const fs::path& local_app_data) {
    std::ifstream in(user_folder(local_app_data) / "bin" / "origin.path", std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream buf;
    buf << in.rdbuf();
    if (in.bad()) return std::nullopt;
    std::string text = buf.str();
    if (!is_valid_utf8(text)) return std::nullopt;
    // A line break at the end of the file would otherwise become part of the path.
    text = trim(std::move(text));
    if (text.empty()) return std::nullopt;
    return fs::path(text);
}

}  // namespace

ConfigPathInputs ConfigPathInputs::current() {
    ConfigPathInputs in;
    in.env = [](const char* name) { return env_text(name); };
    in.local_app_data = quorvel::local_app_data();
    if (auto exe = executable_path(); exe && exe->has_parent_path()) {
        in.executable_dir = exe->parent_path();
    }
    return in;
}

fs::path device_config_path(const ConfigPathInputs& in) {
    return user_folder(in.local_app_data.value_or(".")) / "config.json";
}

// in.env must be set, since calling an empty std::function throws. The candidates are listed
// whether or not they exist.
std::vector<fs::path> global_config_candidates(const ConfigPathInputs& in) {
    std::vector<fs::path> out;
    if (auto file = in.env("QV_GLOBAL_CONFIG_FILE")) {
        const fs::path p(*file);
        std::error_code ec;
        // The variable may name a folder or the file itself; a path that does not exist yet is
        // taken as a file.
        out.push_back(fs::is_directory(p, ec) ? p / "config.json" : p);
    }
    if (auto dir = in.env("QV_GLOBAL_CONFIG_DIR")) out.push_back(fs::path(*dir) / "config.json");
    if (auto root = in.env("QV_ORIGINAL_ROOT")) out.push_back(fs::path(*root) / kShared);
    if (in.local_app_data) {
        if (auto root = origin_root(*in.local_app_data)) out.push_back(*root / kShared);
    }
    if (in.executable_dir && !in.executable_dir->empty())
        out.push_back(*in.executable_dir / kShared);
    // Relative, so it resolves against the working directory.
    out.push_back(kShared);
    return out;
}

fs::path global_config_path(const ConfigPathInputs& in) {
    for (auto& candidate : global_config_candidates(in)) {
        if (entry_exists(candidate)) return candidate;
    }
    // The places named by the other two variables, and the recorded root, count only if the file
    // is there; a new one goes under QV_ORIGINAL_ROOT, else under the program's folder, else under
    // the working directory.
    if (auto root = in.env("QV_ORIGINAL_ROOT")) return fs::path(*root) / kShared;
    if (in.executable_dir && !in.executable_dir->empty()) return *in.executable_dir / kShared;
    return kShared;
}

fs::path machine_key_beside(const fs::path& global_file) {
    return (global_file.has_parent_path() ? global_file.parent_path() : fs::path(".")) /
           "machine.key";
}

fs::path device_config_path() {
    return device_config_path(ConfigPathInputs::current());
}

fs::path global_config_path() {
    return global_config_path(ConfigPathInputs::current());
}

}  // namespace quorvel
