/*
 * Appends compact JSON text to a caller's string and turns key-sorted values into
 * insertion-ordered ones. The writer walks a value recursively through append_value: containers,
 * integers, booleans, null and ASCII strings are written here, the rest goes to the library's
 * serializer, and both routes must produce the same bytes the library would. The conversion
 * consumes its argument, moving texts and keys out on the way down. Both walks recurse once per
 * nesting level, so their stack use grows with the depth of the value.
 */
#include "common/json.h"

#include <array>
#include <charconv>

namespace quorvel {

namespace {

// Bytes of an ASCII text that a JSON string cannot carry as they are.
constexpr std::array<bool, 128> kEscaped = [] {
    std::array<bool, 128> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    t['"'] = true;
    t['\\'] = true;
    return t;
}();

bool ascii_only(std::string_view text) {
    // ORs the bytes together and tests once at the end: one byte of 0x80 or more leaves the top
    // bit set. Having no early exit keeps the loop simple, and empty text counts as ASCII.
    unsigned char seen = 0;
    for (char c : text) seen |= static_cast<unsigned char>(c);
    return seen < 0x80;
}

// Escapes as the library does: the short escapes where JSON has them, \u00xx for the other
// control characters, everything else (DEL too) as it is.
void append_ascii_escaped(std::string& out, std::string_view text) {
    // The text must have passed ascii_only, because kEscaped has 128 entries and is indexed by the
    // raw byte. The 2 is for the quotes; escapes can still make the string grow.
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end) {
        // Each round copies one clean run and then at most one escape. For a, b, newline, c the
        // first round appends "ab" and the two characters \n, the second appends "c" and stops at
        // the break.
        const char* run = p;
        while (p != end && !kEscaped[static_cast<unsigned char>(*p)]) ++p;
        out.append(run, p);
        if (p == end) break;
        const auto c = static_cast<unsigned char>(*p++);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default: {
                static constexpr char kHex[] = "0123456789abcdef";
                const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                out.append(u, sizeof u);
            }
        }
    }
    out += '"';
}

// Anything the fast paths leave (texts with multi-byte sequences, whose UTF-8 the library checks
// and replaces where invalid; floating-point numbers; binary values) is written by the library.
template <class J>
void append_by_library(std::string& out, const J& value) {
    // The serializer sits in the library's internal detail namespace, so a library upgrade can
    // change it; check this call then.
    nlohmann::detail::serializer<J> s(nlohmann::detail::output_adapter<char>(out), ' ',
                                      J::error_handler_t::replace);
    s.dump(value, false, false, 0);
}

template <class J>
void append_key(std::string& out, const std::string& key) {
    if (ascii_only(key)) {
        append_ascii_escaped(out, key);
    } else {
        // The serializer writes whole values, so the key is wrapped in a string value first, at
        // the price of a copy.
        append_by_library(out, J(key));
    }
}

template <class Int>
void append_integer(std::string& out, Int n) {
    // The longest 64-bit values, -9223372036854775808 and 18446744073709551615, take 20 characters
    // each, so to_chars cannot run out of room and its error code is not looked at.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, end);
}

template <class J>
void append_value(std::string& out, const J& value) {
    using T = typename J::value_t;
    switch (value.type()) {
        case T::string: {
            const auto& text = value.template get_ref<const std::string&>();
            if (ascii_only(text)) {
                append_ascii_escaped(out, text);
            } else {
                append_by_library(out, value);
            }
            return;
        }
        case T::object: {
            out += '{';
            bool first = true;
            // The same loop serves both object types: a sorted map yields ascending keys, the
            // ordered one yields insertion order.
            for (const auto& [key, item] : value.template get_ref<const typename J::object_t&>()) {
                if (!first) out += ',';
                first = false;
                append_key<J>(out, key);
                out += ':';
                append_value(out, item);
            }
            out += '}';
            return;
        }
        case T::array: {
            out += '[';
            bool first = true;
            for (const J& item : value.template get_ref<const typename J::array_t&>()) {
                if (!first) out += ',';
                first = false;
                append_value(out, item);
            }
            out += ']';
            return;
        }
        case T::number_integer:
            append_integer(out, value.template get<std::int64_t>());
            return;
        case T::number_unsigned:
            append_integer(out, value.template get<std::uint64_t>());
            return;
        case T::boolean:
            out += value.template get<bool>() ? "true" : "false";
            return;
        case T::null:
            out += "null";
            return;
        // Floating-point, binary and discarded values end up here.
        default:
            append_by_library(out, value);
    }
}

}  // namespace

void append_json_text(std::string& out, const Json& value) {
    append_value(out, value);
}

void append_json_text(std::string& out, const OrderedJson& value) {
    append_value(out, value);
}

void append_json_string(std::string& out, std::string_view text) {
    if (ascii_only(text)) {
        append_ascii_escaped(out, text);
    } else {
        append_by_library(out, Json(std::string(text)));
    }
}

OrderedJson to_ordered(Json&& value) {
    using T = Json::value_t;
    switch (value.type()) {
        case T::object: {
            OrderedJson out = OrderedJson::object();
            auto& from = value.get_ref<Json::object_t&>();
            auto& to = out.get_ref<OrderedJson::object_t&>();
            // The ordered map is a vector of pairs with const keys: growing it would copy every
            // member, so it is sized once.
            to.reserve(from.size());
            // Taking the node out of the map is what lets the key be moved, since keys reached by
            // iteration are const. Removing the first node each time also yields the keys in
            // ascending order.
            while (!from.empty()) {
                auto node = from.extract(from.begin());
                to.emplace_back(std::move(node.key()), to_ordered(std::move(node.mapped())));
            }
            return out;
        }
        case T::array: {
            OrderedJson out = OrderedJson::array();
            auto& from = value.get_ref<Json::array_t&>();
            auto& to = out.get_ref<OrderedJson::array_t&>();
            to.reserve(from.size());
            for (Json& item : from) to.push_back(to_ordered(std::move(item)));
            return out;
        }
        case T::string:
            return OrderedJson(std::move(value.get_ref<std::string&>()));
        case T::binary:
            return OrderedJson::binary(std::move(value.get_ref<Json::binary_t&>()));
        case T::boolean:
            return OrderedJson(value.get<bool>());
        case T::number_integer:
            return OrderedJson(value.get<std::int64_t>());
        case T::number_unsigned:
            return OrderedJson(value.get<std::uint64_t>());
        case T::number_float:
            return OrderedJson(value.get<double>());
        // A discarded value stays discarded instead of becoming null, so a failed parse can still
        // be told apart.
        case T::discarded:
            return OrderedJson(OrderedJson::value_t::discarded);
        case T::null:
        default:
            return OrderedJson(nullptr);
    }
}

}  // namespace quorvel
