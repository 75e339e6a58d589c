/*
 * Turns the raw error text of a failed upload into a sentence the user can act on. A text that
 * opens with an HTTP status is judged by that number alone; other texts are matched against known
 * phrases, connection trouble first and a missing account second. The order of these tests decides
 * the answer when a text fits more than one of them. A text that fits none is returned unchanged.
 */
#include "send/failure_text.h"

#include <charconv>

#include <fmt/format.h>

namespace quorvel::fax_sidecar {

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
    // substr cuts at the end of the text, so a text shorter than the prefix compares unequal
    // instead of being read past its end.
    return text.substr(0, prefix.size()) == prefix;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// "HTTP 503: body" -> 503 and "body"; 0 when the text is not of that form.
int http_status(std::string_view text, std::string_view& body) {
    constexpr std::string_view kPrefix = "HTTP ";
    if (!starts_with(text, kPrefix) && !starts_with(text, "http ")) return 0;
    int status = 0;
    // Both accepted prefixes are five characters long, so one offset serves for either spelling.
    const char* begin = text.data() + kPrefix.size();
    auto [end, ec] = std::from_chars(begin, text.data() + text.size(), status);
    // Returning here leaves body untouched. "HTTP 42: x" parses as 42 and is turned down by the
    // range test.
    if (ec != std::errc() || status < 100 || status > 599) return 0;
    body = std::string_view(end, text.data() + text.size() - end);
    if (starts_with(body, ":")) body.remove_prefix(1);
    while (starts_with(body, " ")) body.remove_prefix(1);
    return status;
}

}  // namespace

std::string plain_send_failure(std::string_view error) {
    constexpr std::string_view kReconnect = "Connect the account again in Settings, then retry.";
    if (error.empty()) return "The fax could not be sent. Retry to send it again.";
    std::string_view body;
    if (const int status = http_status(error, body); status != 0) {
        if (status == 401 || status == 403) {
            return fmt::format(
                "The fax service did not accept the account or its token (HTTP {}). {}", status,
                kReconnect);
        }
        if (status >= 500) {
            return fmt::format(
                "The fax service had a problem and did not take the fax (HTTP {}). Retry later.",
                status);
        }
        // Statuses outside 401, 403 and 5xx end here: "HTTP 422: bad number" becomes "The fax
        // service refused the fax (HTTP 422): bad number".
        if (body.empty()) return fmt::format("The fax service refused the fax (HTTP {}).", status);
        return fmt::format("The fax service refused the fax (HTTP {}): {}", status, body);
    }
    // The upload's connection failed, before or while the fax went out.
    if (starts_with(error, "network:") || starts_with(error, "http:") ||
        contains(error, "not retryable") || contains(error, "unreachable") ||
        contains(error, "could not be reached")) {
        return "The fax service could not be reached, so the fax was not sent. Check the internet "
               "connection, then retry.";
    }
    if (contains(error, "no bearer token") || contains(error, "no fax_user") ||
        contains(error, "not signed in") || contains(error, "no fax user")) {
        return fmt::format("The account is not connected to the fax service. {}", kReconnect);
    }
    return std::string(error);
}

}  // namespace quorvel::fax_sidecar
