#include "common/log_text.h"

#include <fmt/format.h>

namespace quorvel {

std::string log_excerpt(std::string_view text, std::size_t max) {
    if (text.size() <= max) return std::string(text);
    std::size_t cut = max;
    // Step back over continuation bytes so the excerpt stays valid UTF-8.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return fmt::format("{}… ({} bytes)", text.substr(0, cut), text.size());
}

}  // namespace quorvel
