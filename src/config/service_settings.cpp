/*
 * Takes the service's configured address from the store, leaving it empty without a store or a
 * text value, and lets resolve_service_url decide.
 */
#include "config/service_settings.h"

#include "config/config_store.h"

namespace quorvel {

std::string service_base_url(Service service, const ConfigStore* global) {
    std::string setting;
    if (global != nullptr) {
        const Json stored = global->get("Services", std::string(service_setting_key(service)));
        if (stored.is_string()) setting = stored.get<std::string>();
    }
    return resolve_service_url(service, setting);
}

}  // namespace quorvel
