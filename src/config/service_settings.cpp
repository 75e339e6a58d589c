#include "config/service_settings.h"

#include <cstdlib>

#include <fmt/format.h>

#include "config/config_store.h"

namespace quorvel {

namespace {

std::string stored_setting(Service service, const ConfigStore* global) {
    if (global == nullptr) return {};
    const Json stored = global->get("Services", std::string(service_setting_key(service)));
    return stored.is_string() ? stored.get<std::string>() : std::string();
}

bool from_environment(Service service) {
    const char* value = std::getenv(service_env_variable(service).data());
    return value != nullptr && *value != '\0';
}

std::string_view service_name(Service service) {
    return service == Service::Qvapi ? "the account service" : "the fax service";
}

}  // namespace

std::string service_base_url(Service service, const ConfigStore* global) {
    return resolve_service_url(service, stored_setting(service, global));
}

std::optional<std::string> service_refusal(Service service, const ConfigStore* global) {
    if (from_environment(service)) return std::nullopt;
    if (global != nullptr) {
        // The file may name the address; without reading it, any address would be a guess.
        if (auto refused = global->read_refusal()) return config_error_message(*refused);
    }
    if (!stored_setting(service, global).empty()) return std::nullopt;
    if (!is_placeholder_url(resolve_service_url(service, {}))) return std::nullopt;
    return fmt::format(
        "No address is configured for {}: an administrator sets \"{}\" in the \"Services\" "
        "section of the settings shared by every user of this computer{}.",
        service_name(service), service_setting_key(service),
        global != nullptr ? fmt::format(" ({})", global->path().string()) : std::string());
}

}  // namespace quorvel
