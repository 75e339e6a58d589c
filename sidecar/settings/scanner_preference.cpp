#include "settings/scanner_preference.h"

#include <cerrno>

#include "common/json.h"
#include "config/config_file.h"
#include "logging/sidecar_log.h"
#include "util/atomic_file.h"

namespace quorvel::fax_sidecar {

namespace {

constexpr std::string_view kTarget = "fax_sidecar::scan";

// Only a JSON integer counts: 300 is returned, while 300.0, "300" or a missing key gives nothing.
std::optional<std::int64_t> whole_number(const Json& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

}  // namespace

std::optional<ScannerPreference> ScannerPreferenceStore::load() {
    std::lock_guard guard(lock_);
    auto text = read_bounded_file(file_, kMaxConfigFileBytes);
    if (!text && text.error().code == ENOENT) return std::nullopt;
    Json record = text ? Json::parse(*text, nullptr, false) : Json();
    auto name = record.is_object() ? record.find("scanner_name") : record.end();
    if (!record.is_object() || name == record.end() || !name->is_string()) {
        slog::warn(kTarget, "{} is not readable; no scanner is remembered", file_.string());
        return std::nullopt;
    }
    return ScannerPreference{name->get<std::string>(), whole_number(record, "dpi"),
                             whole_number(record, "mode"), whole_number(record, "select_val")};
}

tl::expected<void, std::string> ScannerPreferenceStore::save(const ScannerPreference& p) {
    Json record{{"scanner_name", p.scanner_name}};
    // An unset number leaves its key out, and whole_number reads that back as unset.
    if (p.dpi) record["dpi"] = *p.dpi;
    if (p.mode) record["mode"] = *p.mode;
    if (p.select_val) record["select_val"] = *p.select_val;
    std::lock_guard guard(lock_);
    return write_file_atomically(file_, json_text(record, 2) + "\n");
}

}  // namespace quorvel::fax_sidecar
