#pragma once
// The core's two configuration files as the sidecar sees them: loaded with the core's own reader
// (same paths, same value rules), re-read on `reload_config`, never written.
#include <memory>
#include <string>
#include <string_view>

#include "common/json.h"
#include "config/config_store.h"

namespace quorvel::fax_sidecar {

class SidecarConfig {
  public:
    // Loads the Device and Global files from the core's locations.
    static std::unique_ptr<SidecarConfig> load();
    SidecarConfig(std::shared_ptr<ConfigStore> global, std::shared_ptr<ConfigStore> device);

    void reload();

    // Global "UserSettings" `logging_level` (text setting, default "Debug").
    std::string logging_level() const;
    // Device "Fax Options" `save_path`: where received faxes are saved (text, default empty).
    std::string save_path() const;

    // A text setting: its content when the stored value is a JSON text, else `fallback`.
    static std::string text_setting(const ConfigStore& store, std::string_view section,
                                    std::string_view key, std::string_view fallback);

    const ConfigStore& global() const { return *global_; }
    const ConfigStore& device() const { return *device_; }

  private:
    std::shared_ptr<ConfigStore> global_;
    std::shared_ptr<ConfigStore> device_;
};

}  // namespace quorvel::fax_sidecar
