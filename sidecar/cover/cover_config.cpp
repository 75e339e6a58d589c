#include "cover/cover_config.h"

#include <cerrno>

#include <fmt/format.h>

#include "config/config_file.h"
#include "logging/sidecar_log.h"
#include "util/atomic_file.h"

namespace quorvel::fax_sidecar {

namespace {

constexpr std::string_view kTarget = "fax_sidecar::cover";

// Lays the members of `from` that the record knows over `into`, checking each against the
// default's JSON type. Unknown members are ignored.
tl::expected<void, std::string> merge_record(Json& into, const Json& from, std::string_view name) {
    if (!from.is_object()) return tl::unexpected(fmt::format("{} must be an object", name));
    for (const auto& [key, value] : from.items()) {
        auto it = into.find(key);
        if (it == into.end()) continue;
        // Null means "leave as it is" here, unlike expert_json below, where null is stored.
        if (value.is_null()) continue;
        if (it->is_string() && !value.is_string()) {
            return tl::unexpected(fmt::format("{}.{} must be a text", name, key));
        }
        if (it->is_boolean() && !value.is_boolean()) {
            return tl::unexpected(fmt::format("{}.{} must be a boolean", name, key));
        }
        *it = value;
    }
    return {};
}

// Merges straight into `config` and stops at the first bad member, so what was merged before it
// stays. Callers pass a working copy.
tl::expected<void, std::string> merge_config(Json& config, const Json& changes) {
    for (const char* record : {"sender_info", "footer"}) {
        if (auto it = changes.find(record); it != changes.end() && !it->is_null()) {
            if (auto ok = merge_record(config[record], *it, record); !ok) return ok;
        }
    }
    if (auto it = changes.find("editor_mode"); it != changes.end() && !it->is_null()) {
        if (!it->is_string()) return tl::unexpected(std::string("editor_mode must be a text"));
        config["editor_mode"] = *it;
    }
    // The editor's document, whatever its shape; null clears it.
    if (auto it = changes.find("expert_json"); it != changes.end()) config["expert_json"] = *it;
    return {};
}

}  // namespace

// This is also the schema: merge_record drops sender_info and footer members not listed here and
// takes their expected types from these values.
Json CoverConfigStore::defaults() {
    return Json{
        {"sender_info", {{"company", ""}, {"address", ""}, {"phone", ""}, {"email", ""}}},
        {"footer", {{"mode", "default"}, {"custom_text", ""}, {"hide_branding", false}}},
        {"editor_mode", "simple"},
        {"expert_json", nullptr},
    };
}

Json CoverConfigStore::stored() {
    Json config = defaults();
    // Bounded: a stray huge file here must not cost the sidecar its memory.
    auto text = read_bounded_file(file_, kMaxConfigFileBytes);
    if (!text && text.error().code == ENOENT) return config;
    Json saved = text ? Json::parse(*text, nullptr, false) : Json();
    if (!saved.is_object()) {
        slog::warn(kTarget, "{} is not readable; using the default cover sheet", file_.string());
        return config;
    }
    if (auto ok = merge_config(config, saved); !ok) {
        slog::warn(kTarget, "{} holds a bad value ({}); using what could be read", file_.string(),
                   ok.error());
    }
    return config;
}

Json CoverConfigStore::get() {
    std::lock_guard guard(lock_);
    return stored();
}

tl::expected<Json, std::string> CoverConfigStore::save(const Json& changes) {
    // Held from the read to the write, so that two saves at once cannot overwrite each other's
    // changes.
    std::lock_guard guard(lock_);
    Json config = stored();
    if (auto ok = merge_config(config, changes); !ok) return tl::unexpected(ok.error());
    auto written =
        write_file_atomically(file_, config.dump(2, ' ', false, Json::error_handler_t::replace));
    if (!written) return tl::unexpected(written.error());
    slog::info(kTarget, "cover-sheet settings saved");
    return config;
}

}  // namespace quorvel::fax_sidecar
