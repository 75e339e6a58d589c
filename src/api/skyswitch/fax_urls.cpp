/*
 * Builds the fax service's request URLs from a base, fixed path text and escaped values, and
 * compares two URLs by origin. The URL builders share one escaping function for the values, while
 * the base goes in unchanged. The origin comparison parses both texts with libcurl's URL parser
 * and fails if either lacks a scheme, host or port.
 */
#include "api/skyswitch/fax_urls.h"

#include <memory>
#include <optional>

#include <curl/curl.h>
#include <fmt/format.h>

namespace quorvel::skyswitch {

namespace {

bool keeps_literal(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '@' || c == ':';
}

// Escapes even unreserved bytes, which path_segment needs for the dot names: ".." becomes
// "%2E%2E". The loop variable is unsigned so that byte 0xC3 prints as C3, not as a negative
// number.
std::string escape_all(std::string_view value) {
    std::string out;
    for (unsigned char c : value) out += fmt::format("%{:02X}", c);
    return out;
}

struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
};

// Folds ASCII letters only, whatever the locale.
std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

std::optional<Origin> parse_origin(std::string_view url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    if (!handle) return std::nullopt;
    const std::string text(url);
    // No guessing of a scheme: a relative or scheme-less text is not an origin we can vouch for.
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
        char* value = nullptr;
        if (curl_url_get(handle.get(), which, &value, flags) != CURLUE_OK || value == nullptr) {
            return std::nullopt;
        }
        // libcurl allocated the text, so it is copied and then released with curl_free.
        std::string out(value);
        curl_free(value);
        return out;
    };
    auto scheme = part(CURLUPART_SCHEME, 0);
    auto host = part(CURLUPART_HOST, 0);
    auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return std::nullopt;
    return Origin{lower(*scheme), lower(*host), *port};
}

}  // namespace

// Expects the raw value, because "%" is escaped too: "a/b" becomes "a%2Fb", but passing "a%2Fb"
// would give "a%252Fb".
std::string path_segment(std::string_view value) {
    if (value == "." || value == "..") return escape_all(value);
    std::string out;
    out.reserve(value.size());
    for (unsigned char c : value) {
        if (keeps_literal(c)) {
            out += static_cast<char>(c);
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

std::string numberlist_url(std::string_view base, std::string_view fax_user) {
    return fmt::format("{}/users/{}/faxes/numberlist", base, path_segment(fax_user));
}

std::string fax_list_url(std::string_view base, std::string_view mailbox,
                         std::string_view direction, std::int64_t page) {
    return fmt::format("{}/users/{}/faxes/{}?page={}", base, path_segment(mailbox),
                       path_segment(direction), page);
}

std::string fax_pdf_url(std::string_view base, std::string_view fax_user, std::string_view fax_id) {
    return fmt::format("{}/users/{}/faxes/{}/pdf", base, path_segment(fax_user),
                       path_segment(fax_id));
}

std::string fax_thumbnail_url(std::string_view base, std::string_view fax_user,
                              std::string_view fax_id) {
    return fmt::format("{}/users/{}/faxes/{}/thumbnail", base, path_segment(fax_user),
                       path_segment(fax_id));
}

std::string fax_send_url(std::string_view base, std::string_view fax_user) {
    return fmt::format("{}/users/{}/faxes/send", base, path_segment(fax_user));
}

// Both sides must have parsed: two unparsable texts give false, whereas comparing the bare
// optionals would call them equal.
bool same_origin(std::string_view url, std::string_view base) {
    auto a = parse_origin(url);
    auto b = parse_origin(base);
    return a && b && a->scheme == b->scheme && a->host == b->host && a->port == b->port;
}

}  // namespace quorvel::skyswitch
