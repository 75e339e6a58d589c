#pragma once
// Semantic versions ("3.5.3", "3.6.0-beta.2+build.7") as the update feed and the running program
// carry them, ordered by semantic-versioning precedence.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;  // dot-separated pre-release identifiers, empty for a release
    std::string build;             // build metadata: kept for display, ignored when ordering

    // Strict "MAJOR.MINOR.PATCH[-PRE][+BUILD]"; a leading "v" is allowed, since release feeds
    // often tag versions that way. Nothing for anything else.
    static std::optional<SemVer> parse(std::string_view text);
    std::string to_string() const;
};

// Precedence: numbers first, then a pre-release sorts before its release; identifiers compare
// numerically when both are numbers, numbers before words, and a longer list wins a tie.
std::strong_ordering compare(const SemVer& a, const SemVer& b);
inline bool operator<(const SemVer& a, const SemVer& b) {
    return compare(a, b) < 0;
}

}  // namespace quorvel
