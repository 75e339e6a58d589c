/*
 * Reads the host name into a zeroed buffer whose last byte gethostname may not touch, so it stays
 * terminated.
 */
#include "platform/host_name.h"

#include <unistd.h>

#include <climits>

#include "common/utf8.h"

namespace quorvel {

std::optional<std::string> machine_host_name() {
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0' || !is_valid_utf8(host)) {
        return std::nullopt;
    }
    return std::string(host);
}

}  // namespace quorvel
