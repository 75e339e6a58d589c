#include "webview/shell_open.h"

#include <regex>

#include <fmt/format.h>

namespace quorvel {

bool shell_open_allowed(std::string_view target) {
    // ECMAScript "." stops at line terminators, so a target with an embedded newline right after
    // the scheme cannot slip through.
    static const std::regex pattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
    return std::regex_search(target.begin(), target.end(), pattern,
                             std::regex_constants::match_continuous);
}

tl::expected<void, std::string> shell_open(UriLauncher& launcher, std::string_view target) {
    if (!shell_open_allowed(target)) {
        return tl::unexpected(fmt::format("Not allowed to open path {}", target));
    }
    return launcher.launch(std::string(target));
}

}  // namespace quorvel
