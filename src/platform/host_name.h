#pragma once
// The machine's own name, as other machines on the network know it.
#include <optional>
#include <string>

namespace quorvel {

// The host name when the system gives one that is valid UTF-8; nothing otherwise.
std::optional<std::string> machine_host_name();

}  // namespace quorvel
