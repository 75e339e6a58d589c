/*
 * Builds one page of fax history out of many small list requests. fetch_fax_history reads the
 * credentials, asks the number list which mailboxes exist, then requests one list per mailbox and
 * direction, one after another. Each readable reply goes to a HistoryMerger, which remembers the
 * ids met so far and collects rows until take_sorted hands them out, so the lists must be added
 * first. The sorted rows are then tagged in place. A list that cannot be read is skipped, and the
 * caller sees an error only when none could be read.
 */
#include "api/skyswitch/fax_history.h"

#include <algorithm>
#include <ctime>
#include <unordered_set>

#include "api/api_credentials.h"
#include "api/api_error.h"
#include "api/json_text.h"
#include "api/qvapi/fax_tags.h"
#include "api/skyswitch/fax_urls.h"
#include "api/skyswitch/skyswitch_request.h"
#include "common/log.h"
#include "config/config_store.h"
#include "http/http_middleware.h"
#include "state/app_state.h"

namespace quorvel::skyswitch {

namespace {

constexpr std::string_view kLog = "quorvel::fax_api";

// A failed request, an unsuccessful status and an unreadable body all become nullopt, which
// extract_mailboxes answers with the fax user's own mailbox alone, so history still works without
// the number list.
std::optional<Json> fetch_numberlist(const std::shared_ptr<HttpMiddleware>& http,
                                     const std::string& base, const std::string& fax_user) {
    auto response = send_authorized(skyswitch_get(http, numberlist_url(base, fax_user)));
    if (!response || !response->ok()) return std::nullopt;
    auto json = response->json();
    if (!json) return std::nullopt;
    return std::move(*json);
}

// Tagging is optional: when the request cannot be built or gets no usable reply, the rows stay as
// they are. One lookup covers the whole page.
void tag_rows(const std::shared_ptr<HttpMiddleware>& http, std::vector<FaxSummary>& rows) {
    auto spec = RequestSpec::with_json(qvapi_post(http, qvapi::kTagLookupPath),
                                       qvapi::tag_lookup_body(rows));
    if (!spec) return;
    auto reply = send_for_json(std::move(*spec));
    if (reply) qvapi::apply_tag_sources(rows, *reply);
}

}  // namespace

void HistoryMerger::add_list(const Json& reply, const std::string& direction) {
    for (const Json& item : fax_list_items(reply)) {
        if (!item.is_object()) continue;
        std::string id = fax_text_field(item, "id");
        // Marked seen before the selection is applied: a fax dropped here stays dropped when
        // another mailbox lists it again.
        if (id.empty() || !seen_.insert(id).second) continue;
        if (!selected_.empty()) {
            // Only a full ten-digit line can be compared with the selection. "+1 555-010-2000"
            // becomes 5550102000 and is checked, while a fax whose own line is missing or reads
            // "204" is kept.
            const std::string own = own_line_digits(item, direction);
            if (own.size() == 10 && selected_.count(own) == 0) continue;
        }
        // The exact instant is kept beside the row because the row's date text stops at minutes
        // and could not order two faxes of the same minute.
        rows_.push_back(
            {build_fax_row(item, direction), parse_rfc3339(fax_string_field(item, "created_at"))});
    }
}

std::vector<FaxSummary> HistoryMerger::take_sorted() {
    // Two undated rows compare as equal and a dated one precedes an undated one, which gives the
    // strict weak ordering that std::stable_sort requires.
    std::stable_sort(rows_.begin(), rows_.end(), [](const Pending& a, const Pending& b) {
        if (a.created && b.created) return *a.created > *b.created;
        return a.created.has_value() && !b.created.has_value();
    });
    std::vector<FaxSummary> out;
    out.reserve(rows_.size());
    for (auto& r : rows_) out.push_back(std::move(r.row));
    // The ids in seen_ stay, so a list added after this call still skips faxes already handed out.
    rows_.clear();
    return out;
}

OrderedJson fax_history_json(FaxHistoryResult result) {
    OrderedJson faxes = OrderedJson::array();
    faxes.get_ref<OrderedJson::array_t&>().reserve(result.faxes.size());
    for (auto& row : result.faxes) faxes.push_back(fax_summary_json(std::move(row)));
    OrderedJson j = OrderedJson::object();
    j["faxes"] = std::move(faxes);
    // Moving the rows out above emptied the elements, not the vector, so its size is still the row
    // count.
    j["total"] = static_cast<std::uint64_t>(result.faxes.size());
    j["page"] = result.page;
    if (result.error) j["error"] = std::move(*result.error);
    return j;
}

std::set<std::string> selected_fax_number_set(const ConfigStore& device) {
    return selected_number_set_from(device.get("Account", "selected_fax_numbers", nullptr));
}

// An absent direction equals neither text and so selects both. Inbound comes first, so a fax found
// in both lists of a mailbox keeps its inbound row.
std::vector<std::string> history_directions(const std::optional<std::string>& direction) {
    if (direction == "inbound") return {"inbound"};
    if (direction == "outbound") return {"outbound"};
    return {"inbound", "outbound"};
}

FaxHistoryResult fetch_fax_history(const AppState& state,
                                   const std::optional<std::string>& direction, std::int64_t page) {
    FaxHistoryResult result;
    result.page = page;
    const ApiCredentials creds = read_api_credentials(*state.auth);
    // Without a fax user the result is an empty page with no error; only a missing token is
    // reported.
    if (!creds.fax_user) return result;
    if (!creds.bearer_token) {
        result.error = "No bearer token";
        return result;
    }
    const auto& http = state.http;
    const std::string base = http->fax_api_base_url();
    // Pick up a changed zone of the computer for this call's dates.
    tzset();

    const auto mailboxes =
        extract_mailboxes(fetch_numberlist(http, base, *creds.fax_user), *creds.fax_user);
    const auto directions = history_directions(direction);

    HistoryMerger merger(selected_fax_number_set(*state.device));
    std::size_t lists_read = 0;
    std::string last_failure;
    for (const auto& mailbox : mailboxes) {
        for (const auto& dir : directions) {
            auto response =
                send_authorized(skyswitch_get(http, fax_list_url(base, mailbox, dir, page)));
            if (!response) {
                // A refusal by status can arrive as an error here or as a response that is not ok
                // below; both leave the same text, such as "HTTP 404".
                if (response.error().kind == HttpError::Kind::HttpStatus) {
                    log::debug(kLog, "query_fax_mailbox {}/{} HTTP {}", mailbox, dir,
                               response.error().status);
                    last_failure = fmt::format("HTTP {}", response.error().status);
                } else {
                    last_failure =
                        api_error_message(api_error_from_http(std::move(response.error())));
                    log::warn(kLog, "get_fax_history: {}/{}: {}", mailbox, dir, last_failure);
                }
                continue;
            }
            if (!response->ok()) {
                log::debug(kLog, "query_fax_mailbox {}/{} HTTP {}", mailbox, dir, response->status);
                last_failure = fmt::format("HTTP {}", response->status);
                continue;
            }
            auto body = response->json();
            if (!body) {
                last_failure = api_error_message(ApiError::http(body.error().detail));
                log::warn(kLog, "get_fax_history: {}/{}: {}", mailbox, dir, last_failure);
                continue;
            }
            // Counted once the body parses, so a readable list without faxes counts and an account
            // with no faxes gives an empty page, not an error.
            ++lists_read;
            merger.add_list(*body, dir);
        }
    }
    // There is at least one mailbox and one direction, so last_failure has been set by the time
    // this holds; it names the latest failure only.
    if (lists_read == 0) {
        // A total outage must not look like an empty history.
        result.error = fmt::format("no fax list could be read: {}", last_failure);
        return result;
    }

    result.faxes = merger.take_sorted();
    if (!result.faxes.empty()) tag_rows(http, result.faxes);
    return result;
}

}  // namespace quorvel::skyswitch
