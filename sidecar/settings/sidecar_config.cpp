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

}  // namespace quorvel::fax_sidecar
