#pragma once
// Reading the fax service's number-list and fax-list replies, leniently, and turning each kept fax
// into the row the history page shows as it is.
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace quorvel::skyswitch {

struct FaxSummary {
    std::string id;
    std::string direction;   // "inbound" or "outbound"
    std::string number;      // the other party
    std::string own_number;  // the account's own line
    std::string date;
    std::int64_t pages = 0;
    std::string status;
    std::string thumbnail_url;
    std::string pdf_url;
    std::optional<std::string> source;  // from the fax tags; left out of the JSON while absent

    bool operator==(const FaxSummary&) const = default;
};

// Keys in row order: id, direction, number, ownNumber, date, pages, status, thumbnailUrl, pdfUrl,
// source.
OrderedJson fax_summary_json(FaxSummary row);

// `reply` is the parsed number list, or nullopt when that request failed in any way. Never empty:
// the fax user's own mailbox is always listed (first, unless the reply already names it).
std::vector<std::string> extract_mailboxes(const std::optional<Json>& reply,
                                           std::string_view fax_user);

// The fax objects of one list reply: an array, or the array under "data" of an object. A view
// into `reply`, which must outlive it.
std::span<const Json> fax_list_items(const Json& reply);

// Fields of a fax object, read as the service may send them (absent or mistyped reads as empty).
std::string fax_text_field(const Json& fax, std::string_view key);    // string or number
std::string fax_string_field(const Json& fax, std::string_view key);  // string only
std::int64_t fax_pages(const Json& fax);
// The id the service gave a fax it accepted for sending ({"id"} or {"data": {"id"}}), or ""
// when the reply names none.
std::string sent_fax_id(std::string_view reply_body);

FaxSummary build_fax_row(const Json& fax, std::string_view direction);
std::string own_line_digits(const Json& fax, std::string_view direction);

std::string normalize_fax_status(std::string_view status, std::string_view direction);
std::string format_phone_number(std::string_view text);
std::string normalize_phone_digits(std::string_view text);

// RFC 3339 ("2025-03-07T14:05:09Z", "2025-03-07 14:05:09.5-05:00"); nullopt when it is not one.
std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> parse_rfc3339(std::string_view text);
// "2025-03-07 02:05 PM" in the computer's zone (TZ); a text that does not parse comes back as is.
std::string format_fax_date(std::string_view text);

// The workstation's selected numbers as 10-digit texts, from the stored setting value (an array,
// a text holding an array, or a comma-separated text).
std::set<std::string> selected_number_set_from(const Json& stored);

}  // namespace quorvel::skyswitch
