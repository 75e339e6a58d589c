#pragma once
// The core's two configuration files as the sidecar sees them: loaded with the core's own reader
// (same paths, same value rules), re-read on `reload_config`, never written.
#include <memory>
#include <string>
#include <string_view>

#include "common/json.h"
#include "config/config_store.h"
#include "config/settings.h"

namespace quorvel::fax_sidecar {

class SidecarConfig {
  public:
    // Loads the Device and Global files from the core's locations.
    static std::unique_ptr<SidecarConfig> load();
    SidecarConfig(std::shared_ptr<ConfigStore> global, std::shared_ptr<ConfigStore> device);

    void reload();

    // The settings record as the core reads it (same sections, keys, defaults and value rules).
    SettingsView settings() const { return read_settings(*global_, *device_); }
    // Global "UserSettings" `logging_level` (default "Debug").
    std::string logging_level() const { return settings().logging_level; }
    // Device "Fax Options" `save_path`: where received faxes are saved (default empty).
    std::string save_path() const { return settings().save_path; }

    const ConfigStore& global() const { return *global_; }
    const ConfigStore& device() const { return *device_; }

  private:
    std::shared_ptr<ConfigStore> global_;
    std::shared_ptr<ConfigStore> device_;
};

}  // namespace quorvel::fax_sidecar
