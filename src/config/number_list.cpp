/*
 * Reads lists of numbers stored as a JSON array, as text holding such an array, or as
 * comma-separated text. Both readers return the entries as strings without checking that they are
 * numbers; only read_number_list() tries text as JSON first.
 */
#include "config/number_list.h"

namespace quorvel {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::vector<std::string> strings_of(const Json& array) {
    std::vector<std::string> out;
    for (const auto& e : array) {
        // Entries that are not strings are dropped, so ["100", 5] gives just "100".
        if (e.is_string()) out.push_back(e.get<std::string>());
    }
    return out;
}

}  // namespace

std::vector<std::string> split_number_list(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // start may equal the size: after "100," one last empty piece is taken and dropped, and then
    // start passes the end.
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = text.substr(start, end - start);
        while (!piece.empty() && is_space(piece.front())) piece.remove_prefix(1);
        while (!piece.empty() && is_space(piece.back())) piece.remove_suffix(1);
        if (!piece.empty()) out.emplace_back(piece);
        start = end + 1;
    }
    return out;
}

std::vector<std::string> read_number_list(const Json& value) {
    if (value.is_array()) return strings_of(value);
    if (!value.is_string()) return {};
    const auto& text = value.get_ref<const std::string&>();
    // With exceptions off, bad JSON gives a discarded value that is no array, so "100,200" goes on
    // to the splitter.
    const Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_array() &&
        std::all_of(parsed.begin(), parsed.end(), [](const Json& e) { return e.is_string(); })) {
        return strings_of(parsed);
    }
    return split_number_list(text);
}

std::vector<std::string> read_fax_number_list(const Json& value) {
    if (value.is_array()) return strings_of(value);
    if (value.is_string()) return split_number_list(value.get_ref<const std::string&>());
    return {};
}

}  // namespace quorvel
