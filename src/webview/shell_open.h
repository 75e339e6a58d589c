#pragma once
// Opening link targets in the user's default handler (mail client, dialler, browser).
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace quorvel {

// True only for mailto:, tel:, http:// and https:// targets whose scheme is followed by at least
// one word character and one more character.
bool shell_open_allowed(std::string_view target);

// The default handler's launcher; the shell's GIO implementation in production.
class UriLauncher {
  public:
    virtual ~UriLauncher() = default;
    // Hands `uri` over as one argument; never through a shell.
    virtual tl::expected<void, std::string> launch(const std::string& uri) = 0;
};

// Checks the target, then launches it. Refused targets give "Not allowed to open path {}".
tl::expected<void, std::string> shell_open(UriLauncher& launcher, std::string_view target);

}  // namespace quorvel
