/*
 * Parses, prints and orders semantic versions. Parsing peels off the build metadata, then the
 * pre-release, and leaves the three core numbers, giving up at the first malformed piece. Ordering
 * relies on what parsing enforces: numeric identifiers carry no leading zeros, so their lengths
 * can be compared before their digits.
 */
#include "update/version.h"

#include <charconv>

namespace quorvel {

namespace {

bool all_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// A numeric part: digits without a leading zero (except "0" itself) that fit 64 bits.
std::optional<std::uint64_t> number(std::string_view s) {
    // The zero rule gives each number one spelling: "0" passes, "07" does not.
    if (!all_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars reports overflow through ec, so 18446744073709551616, one past the 64-bit
    // maximum, is refused and not wrapped.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

bool identifier_chars(std::string_view s) {
    return !s.empty() && s.find_first_not_of(
                             "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                             "abcdefghijklmnopqrstuvwxyz-") == std::string_view::npos;
}

// Keeps empty parts, so "1..2" gives "1", "" and "2", and an empty text gives one empty part. The
// callers' checks then reject stray dots and a bare trailing "-" or "+".
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t dot = s.find('.', start);
        parts.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    const bool an = all_digits(a), bn = all_digits(b);
    if (an && bn) {
        // Makes "2" sort before "11", which a plain text comparison would reverse.
        if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros: length decides
        return a <=> b;
    }
    if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
    return a <=> b;
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
    if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    SemVer v;
    // The build part is cut off first because it may contain a hyphen: in "1.0.0+a-b" the search
    // for "-" would otherwise find a pre-release.
    if (const size_t plus = text.find('+'); plus != std::string_view::npos) {
        const std::string_view build = text.substr(plus + 1);
        for (auto part : split_dots(build)) {
            if (!identifier_chars(part)) return std::nullopt;
        }
        v.build = std::string(build);
        text = text.substr(0, plus);
    }
    // Only the first hyphen separates; later ones belong to the identifiers, so "1.0.0-x-y" has
    // the single identifier "x-y".
    if (const size_t dash = text.find('-'); dash != std::string_view::npos) {
        for (auto part : split_dots(text.substr(dash + 1))) {
            if (!identifier_chars(part)) return std::nullopt;
            if (all_digits(part) && !number(part)) return std::nullopt;  // "01" is not allowed
            v.pre.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    const auto core = split_dots(text);
    if (core.size() != 3) return std::nullopt;
    const auto ma = number(core[0]), mi = number(core[1]), pa = number(core[2]);
    if (!ma || !mi || !pa) return std::nullopt;
    v.major = *ma;
    v.minor = *mi;
    v.patch = *pa;
    return v;
}

// A leading "v" was dropped in parsing and does not come back: "v3.6.0-beta.2" prints as
// "3.6.0-beta.2".
std::string SemVer::to_string() const {
    std::string out =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (size_t i = 0; i < pre.size(); ++i) out += (i == 0 ? "-" : ".") + pre[i];
    if (!build.empty()) out += "+" + build;
    return out;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // Exactly one side is a pre-release here, and it is the lesser: 3.6.0-beta.2 comes before
    // 3.6.0.
    if (a.pre.empty() != b.pre.empty()) {
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        if (auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
    }
    // All shared identifiers are equal, so the longer list is greater: "beta" comes before
    // "beta.1". Two releases compare 0 to 0 and are equal.
    return a.pre.size() <=> b.pre.size();
}

}  // namespace quorvel
