#pragma once
// The services' base URLs as the "Global" store configures them (common/service_urls.h has the
// order of precedence and the checks).
#include <string>

#include "common/service_urls.h"

namespace quorvel {

class ConfigStore;

// The base URL of `service`; `global` may be null (only the environment and the build default
// are consulted then).
std::string service_base_url(Service service, const ConfigStore* global);

}  // namespace quorvel
