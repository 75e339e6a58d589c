#pragma once
// The services' base URLs as the "Global" store configures them (common/service_urls.h has the
// order of precedence and the checks).
#include <optional>
#include <string>

#include "common/service_urls.h"

namespace quorvel {

class ConfigStore;

// The base URL of `service`; `global` may be null (only the environment and the build default
// are consulted then).
std::string service_base_url(Service service, const ConfigStore* global);

// Why no request may go to `service`, when none may: the "Global" file could not be read (its
// plain text, naming the group to join), or nobody configured an address (neither the
// environment, nor the file, nor the build names one; the build's placeholder is a ".invalid"
// host). Nothing when the base URL is one somebody chose.
std::optional<std::string> service_refusal(Service service, const ConfigStore* global);

}  // namespace quorvel
