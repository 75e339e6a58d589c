#pragma once
// Small text helpers shared by the sidecar's method areas.
#include <string>
#include <string_view>

namespace quorvel::fax_sidecar {

std::string_view trim_view(std::string_view s);
std::string trim(std::string_view s);
std::string ascii_lower(std::string_view s);
bool iequals(std::string_view a, std::string_view b);
bool ends_with_ci(std::string_view s, std::string_view suffix);

// The digits of a fax number as the page keys them: every non-digit dropped; eleven digits
// starting with 1 lose the 1; otherwise the first ten (a shorter run stays whole).
std::string fax_lookup_digits(std::string_view text);

}  // namespace quorvel::fax_sidecar
