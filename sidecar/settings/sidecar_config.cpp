#include "settings/sidecar_config.h"

namespace quorvel::fax_sidecar {

std::unique_ptr<SidecarConfig> SidecarConfig::load() {
    // The core loads Global first, then Device; keep the same order.
    auto global = ConfigStore::load(global_config_path(), "Global");
    auto device = ConfigStore::load(device_config_path(), "Device");
    return std::make_unique<SidecarConfig>(std::move(global), std::move(device));
}

SidecarConfig::SidecarConfig(std::shared_ptr<ConfigStore> global,
                             std::shared_ptr<ConfigStore> device)
    : global_(std::move(global)), device_(std::move(device)) {}

void SidecarConfig::reload() {
    global_->reload();
    device_->reload();
}

std::string SidecarConfig::text_setting(const ConfigStore& store, std::string_view section,
                                        std::string_view key, std::string_view fallback) {
    Json value = store.get(section, key, Json(fallback));
    return value.is_string() ? value.get<std::string>() : std::string(fallback);
}

std::string SidecarConfig::logging_level() const {
    return text_setting(*global_, "UserSettings", "logging_level", "Debug");
}

std::string SidecarConfig::save_path() const {
    return text_setting(*device_, "Fax Options", "save_path", "");
}

}  // namespace quorvel::fax_sidecar
