/*
 * Converts the fax service's loosely typed JSON into mailbox names, fax lists and display rows.
 * extract_mailboxes decides which mailboxes to ask, fax_list_items finds the faxes in a reply,
 * build_fax_row turns one fax into a row, and fax_summary_json writes that row out again. Absent
 * or mistyped fields become empty values or zero, so one odd entry does not spoil a page. The
 * functions share no state of their own, but formatted dates depend on the time zone of the
 * process.
 */
#include "api/skyswitch/fax_records.h"

#include <array>
#include <ctime>

#include <fmt/format.h>

#include "api/json_text.h"
#include "common/time_format.h"
#include "config/number_list.h"

namespace quorvel::skyswitch {

namespace {

// Both key lists are in order of preference: mailbox_candidate takes the first key with a usable
// text.
constexpr std::array<std::string_view, 6> kMailboxKeys = {"mailbox", "extension", "user",
                                                          "uuid",    "id",        "mailbox_id"};
constexpr std::array<std::string_view, 4> kNumberKeys = {"number", "phone", "did", "fax_number"};

// The pointer refers into the object and lives no longer than it. A key holding JSON null is still
// found, so callers check the type as well as for nullptr.
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string ascii_digits(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c >= '0' && c <= '9') out += c;
    }
    return out;
}

// These helpers touch ASCII letters only and ignore the locale, so the bytes of a UTF-8 character
// pass through unchanged.
char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
bool ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The candidate text one mailbox entry contributes, given what is listed already.
std::optional<std::string> mailbox_candidate(const Json& entry,
                                             const std::set<std::string>& listed) {
    if (entry.is_string()) {
        auto s = entry.get<std::string>();
        if (s.empty()) return std::nullopt;
        return s;
    }
    // A bare number is taken as its JSON text, so 204 becomes "204".
    if (entry.is_number()) return entry.dump();
    if (!entry.is_object()) return std::nullopt;
    auto first_string = [&](auto keys, bool need_at) -> std::optional<std::string> {
        for (std::string_view key : keys) {
            const Json* v = member(entry, key);
            if (v == nullptr || !v->is_string()) continue;
            const auto& s = v->get_ref<const std::string&>();
            // Passing over names already listed lets one entry offer a second name: if "mailbox"
            // repeats a known one, a new text with '@' under "user" is taken instead.
            if (s.empty() || listed.count(s) != 0) continue;
            if (need_at && s.find('@') == std::string::npos) continue;
            return s;
        }
        return std::nullopt;
    };
    // Names with '@' win over plain numbers; a number is used only when none of the mailbox keys
    // gives a new name of that form.
    if (auto m = first_string(kMailboxKeys, true)) return m;
    return first_string(kNumberKeys, false);
}

std::vector<Json> entries_of(const Json& reply) {
    if (reply.is_array()) return std::vector<Json>(reply.begin(), reply.end());
    if (!reply.is_object()) return {};
    for (std::string_view key : {"data", "numbers", "mailboxes", "extensions"}) {
        const Json* v = member(reply, key);
        // A null member counts as absent, so the next key is tried: {"data": null, "numbers":
        // [...]} uses "numbers", whereas {"data": {}, "numbers": [...]} gives no entries.
        if (v == nullptr || v->is_null()) continue;
        if (!v->is_array()) return {};  // the first present member decides, whatever its type
        return std::vector<Json>(v->begin(), v->end());
    }
    return {};
}

}  // namespace

OrderedJson fax_summary_json(FaxSummary row) {
    OrderedJson j = OrderedJson::object();
    // A vector of pairs with const keys copies every member when it grows: sized once.
    auto& fields = j.get_ref<OrderedJson::object_t&>();
    // Nine fixed fields plus the optional source. Appending straight to the vector does no check
    // for repeated keys, so each name here must stay unique.
    fields.reserve(10);
    fields.emplace_back("id", std::move(row.id));
    fields.emplace_back("direction", std::move(row.direction));
    fields.emplace_back("number", std::move(row.number));
    fields.emplace_back("ownNumber", std::move(row.own_number));
    fields.emplace_back("date", std::move(row.date));
    fields.emplace_back("pages", row.pages);
    fields.emplace_back("status", std::move(row.status));
    fields.emplace_back("thumbnailUrl", std::move(row.thumbnail_url));
    fields.emplace_back("pdfUrl", std::move(row.pdf_url));
    if (row.source) fields.emplace_back("source", std::move(*row.source));
    return j;
}

std::vector<std::string> extract_mailboxes(const std::optional<Json>& reply,
                                           std::string_view fax_user) {
    std::vector<std::string> mailboxes;
    // The set answers whether a name is known, while the vector keeps the order of the reply,
    // which is also the order in which the history requests the mailboxes.
    std::set<std::string> listed;
    if (reply) {
        for (const Json& entry : entries_of(*reply)) {
            auto candidate = mailbox_candidate(entry, listed);
            if (!candidate || listed.count(*candidate) != 0) continue;
            listed.insert(*candidate);
            mailboxes.push_back(std::move(*candidate));
        }
    }
    if (listed.count(std::string(fax_user)) == 0) {
        mailboxes.insert(mailboxes.begin(), std::string(fax_user));
    }
    return mailboxes;
}

std::span<const Json> fax_list_items(const Json& reply) {
    const Json* list = reply.is_array() ? &reply : member(reply, "data");
    // A reply of another shape reads as an empty list, not as a failure.
    if (list == nullptr || !list->is_array()) return {};
    return list->get_ref<const Json::array_t&>();
}

std::string fax_text_field(const Json& fax, std::string_view key) {
    return json_value_to_text(member(fax, key));
}

std::string sent_fax_id(std::string_view reply_body) {
    // With exceptions turned off, a body that is not JSON parses to a discarded value, which is
    // not an object and so yields an empty id.
    const Json reply = Json::parse(reply_body, nullptr, false);
    if (!reply.is_object()) return {};
    std::string id = fax_text_field(reply, "id");
    if (id.empty()) {
        if (const Json* data = member(reply, "data"); data != nullptr && data->is_object())
            id = fax_text_field(*data, "id");
    }
    return id;
}

std::string fax_string_field(const Json& fax, std::string_view key) {
    const Json* v = member(fax, key);
    return (v != nullptr && v->is_string()) ? v->get<std::string>() : std::string{};
}

std::int64_t fax_pages(const Json& fax) {
    const Json* v = member(fax, "pages");
    if (v == nullptr) return 0;
    // The JSON library counts unsigned values as integers too, so they are excluded here and
    // range-checked below. A negative count passes through unchanged.
    if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
    if (v->is_number_unsigned()) {
        auto u = v->get<std::uint64_t>();
        // A count above INT64_MAX becomes 0 instead of wrapping to a negative number. Fractions
        // and texts such as "3" also end as 0.
        return u <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(u) : 0;
    }
    return 0;
}

// The two parties swap with the direction: for an inbound fax the destination is the account's own
// line, for an outbound one the caller id is. Any direction other than "inbound" is read as
// outbound.
FaxSummary build_fax_row(const Json& fax, std::string_view direction) {
    const bool inbound = direction == "inbound";
    const std::string caller = fax_text_field(fax, "caller_id");
    const std::string destination = fax_text_field(fax, "destination");
    FaxSummary row;
    row.id = fax_text_field(fax, "id");
    row.direction = std::string(direction);
    row.number = format_phone_number(inbound ? caller : destination);
    row.own_number = format_phone_number(inbound ? destination : caller);
    row.date = format_fax_date(fax_string_field(fax, "created_at"));
    row.pages = fax_pages(fax);
    row.status = normalize_fax_status(fax_string_field(fax, "status"), direction);
    row.thumbnail_url = fax_string_field(fax, "thumbnail");
    row.pdf_url = fax_string_field(fax, "pdf");
    return row;
}

// Must pick the same side as own_number in build_fax_row, or the selection would filter by a
// different line than the row shows.
std::string own_line_digits(const Json& fax, std::string_view direction) {
    return normalize_phone_digits(
        fax_text_field(fax, direction == "inbound" ? "destination" : "caller_id"));
}

// The same status can read differently by direction: "delivered" becomes "Downloaded" inbound and
// "Delivered" outbound, and "sending" becomes "Pending" outbound but "Sending" inbound. Case is
// ignored.
std::string normalize_fax_status(std::string_view status, std::string_view direction) {
    std::string s;
    for (char c : status) s += ascii_lower(c);
    if (direction == "inbound") {
        if (s == "delivered") return "Downloaded";
    } else {
        if (s == "failed") return "Failed";
        if (s == "queued" || s == "pending" || s == "sending") return "Pending";
        if (s == "delivered") return "Delivered";
    }
    std::string out;
    std::size_t start = 0;
    // Statuses without a fixed label are split at underscores and each word is capitalised. For
    // "no_answer" the first pass takes "no" and moves start to 3, the second takes "answer",
    // giving "No Answer". An empty status stays empty.
    while (true) {
        const std::size_t end = s.find('_', start);
        std::string word =
            s.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!word.empty() && ascii_letter(word[0])) word[0] = ascii_upper(word[0]);
        if (start != 0) out += ' ';
        out += word;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// Ten digits, or eleven with a leading 1, are formatted: "+1 555-010-2000" gives "(555) 010-2000".
// Anything else, such as the extension "204", returns exactly as it came.
std::string format_phone_number(std::string_view text) {
    std::string d = ascii_digits(text);
    if (d.size() == 11 && d[0] == '1')
        d.erase(0, 1);
    else if (d.size() != 10)
        return std::string(text);
    return fmt::format("({}) {}-{}", d.substr(0, 3), d.substr(3, 3), d.substr(6, 4));
}

// Digits of any length come back, so a caller that needs a full number must check for ten itself.
std::string normalize_phone_digits(std::string_view text) {
    std::string d = ascii_digits(text);
    if (d.size() == 11 && d[0] == '1') d.erase(0, 1);
    return d;
}

std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> parse_rfc3339(std::string_view t) {
    // The qualified name is required: an unqualified call would find this one-argument function,
    // which hides the one in the outer namespace.
    return quorvel::parse_rfc3339(t, DateTimeSeparator::TOrBlank);
}

std::string format_fax_date(std::string_view text) {
    auto instant = parse_rfc3339(text);
    if (!instant) return std::string(text);
    // Rounds down, so an instant half a second before 1970 falls in second -1 and not in second 0.
    const auto secs = std::chrono::floor<std::chrono::seconds>(*instant);
    const std::time_t tt = static_cast<std::time_t>(secs.time_since_epoch().count());
    std::tm tm{};
    // localtime_r need not reread TZ by itself, which is why fetch_fax_history calls tzset before
    // any dates are formatted.
    if (localtime_r(&tt, &tm) == nullptr) return std::string(text);
    // Formatted by hand rather than with %p, so the process locale cannot change "AM"/"PM".
    const int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
    // Hour 0 prints as 12 AM, hour 12 as 12 PM and hour 13 as 01 PM.
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02} {}", tm.tm_year + 1900, tm.tm_mon + 1,
                       tm.tm_mday, hour12, tm.tm_min, tm.tm_hour < 12 ? "AM" : "PM");
}

// Entries that do not reduce to ten digits are left out and repeats collapse in the set.
// HistoryMerger takes an empty set to mean that no selection was made.
std::set<std::string> selected_number_set_from(const Json& stored) {
    const std::vector<std::string> entries = read_number_list(stored);
    std::set<std::string> out;
    for (const auto& e : entries) {
        std::string d = ascii_digits(e);
        if (d.size() == 11 && d[0] == '1') d.erase(0, 1);
        if (d.size() == 10) out.insert(std::move(d));
    }
    return out;
}

}  // namespace quorvel::skyswitch
