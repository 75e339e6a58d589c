/*
 * Checks UTF-8 one sequence at a time: the lead byte sets the length and the range of the second
 * byte, and the first fault ends the scan with its index. The lossy conversion returns valid text
 * as it is and sends the rest through a JSON write and parse, where the writer replaces the bad
 * bytes.
 */
#include "common/utf8.h"

#include <fmt/format.h>

#include "common/json.h"

namespace quorvel {

std::optional<std::string> utf8_error(std::string_view bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        std::size_t len = 0;
        unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;  // overlong
            if (c == 0xED) hi = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;  // overlong
            if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
        } else {
            // Reached for a stray continuation byte (80 to BF), for C0 and C1, and from F5 upward.
            return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
        }
        // Tested before the later bytes are read, so s[i + k] stays inside the text.
        if (i + len > n) {
            return fmt::format("incomplete utf-8 byte sequence from index {}", i);
        }
        for (std::size_t k = 1; k < len; ++k) {
            const unsigned char b = s[i + k];
            const unsigned l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            if (b < l || b > h) {
                // k counts the bytes accepted so far: E2 82 41 at index 0 reports 2 bytes.
                return fmt::format("invalid utf-8 sequence of {} bytes from index {}", k, i);
            }
        }
        i += len;
    }
    return std::nullopt;
}

std::string utf8_lossy(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    // nlohmann's replacing writer applies the same rule as every JSON edge of the core.
    return Json::parse(json_text(Json(std::string(bytes)))).get<std::string>();
}

}  // namespace quorvel
