/*
 * Trims and compares short texts byte by byte, and reduces fax numbers to the digits used for
 * lookup.
 */
#include "util/text.h"

#include <algorithm>
#include <cctype>

namespace quorvel::fax_sidecar {

namespace {
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
}  // namespace

// The result points into the caller's text and must not outlive it.
std::string_view trim_view(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

std::string trim(std::string_view s) {
    return std::string(trim_view(s));
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    // The unsigned parameter matters: tolower() is undefined for negative values other than EOF.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && iequals(s.substr(s.size() - suffix.size()), suffix);
}

std::string fax_lookup_digits(std::string_view text) {
    std::string digits;
    for (char c : text) {
        if (c >= '0' && c <= '9') digits.push_back(c);
    }
    // "1-555-010-0199" has eleven digits and gives 5550100199; the twelve digits 445550100199 are
    // cut to 4455501001.
    if (digits.size() == 11 && digits.front() == '1') return digits.substr(1);
    if (digits.size() > 10) digits.resize(10);
    return digits;
}

}  // namespace quorvel::fax_sidecar
