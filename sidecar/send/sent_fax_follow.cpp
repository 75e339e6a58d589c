/*
 * Works out how an uploaded fax ended by looking for it in the service's outbound lists and
 * turning the status found there into a verdict. `find_outbound_status` does the requests and
 * gives a status, nothing, or an error; `judge_sent_fax` makes no request and works from such a
 * status plus the time since acceptance. Neither keeps state between calls, so the pair can be
 * repeated until the verdict is no longer Waiting.
 */
#include "send/sent_fax_follow.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "api/skyswitch/fax_records.h"
#include "api/skyswitch/fax_urls.h"
#include "fax_service/fax_service_client.h"

namespace quorvel::fax_sidecar {

namespace {

// A sent fax is normally near the top of its list; older pages are not worth the requests.
constexpr int kPagesSearched = 3;

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return out;
}

// Expects lower case. The empty string stands for a fax without a status so far, and a word
// outside this list counts as a final outcome.
bool still_on_its_way(const std::string& status) {
    static constexpr std::array<std::string_view, 7> kWaiting = {
        "", "queued", "pending", "sending", "accepted", "processing", "in_progress"};
    return std::find(kWaiting.begin(), kWaiting.end(), status) != kWaiting.end();
}

}  // namespace

FollowOutcome judge_sent_fax(const std::optional<std::string>& status,
                             std::chrono::system_clock::duration since_accepted) {
    const std::string s = status ? lower(*status) : std::string();
    // Final words are judged before the time limit, so a fax first seen as "Delivered" after 25
    // hours is still Delivered, while one "queued" for 25 hours becomes Unknown.
    if (s == "delivered" || s == "sent") return {FollowVerdict::Delivered, {}};
    if (!still_on_its_way(s)) {
        return {FollowVerdict::Failed, fmt::format("The fax service reports this fax as {}",
                                                   skyswitch::normalize_fax_status(s, "outbound"))};
    }
    if (since_accepted >= kFollowLimit) {
        return {FollowVerdict::Unknown,
                "The fax service has not said whether this fax got through"};
    }
    return {FollowVerdict::Waiting, {}};
}

tl::expected<std::optional<std::string>, std::string> find_outbound_status(
    FaxServiceClient& service, const std::string& fax_user, const std::string& caller,
    const std::string& remote_id) {
    std::vector<std::string> mailboxes;
    if (!caller.empty()) mailboxes.push_back(caller);
    // When both names are equal the mailbox is searched once, at most 3 requests instead of 6.
    if (fax_user != caller) mailboxes.push_back(fax_user);
    std::string last_error;
    bool listed = false;
    for (const auto& mailbox : mailboxes) {
        for (int page = 1; page <= kPagesSearched; ++page) {
            auto reply = service.get_json(
                skyswitch::fax_list_url(service.base_url(), mailbox, "outbound", page));
            if (!reply) {
                last_error = reply.error();
                break;  // this mailbox is not one the service knows by that name
            }
            listed = true;
            const auto items = skyswitch::fax_list_items(*reply);
            for (const Json& fax : items) {
                if (fax.is_object() && skyswitch::fax_text_field(fax, "id") == remote_id) {
                    return skyswitch::fax_string_field(fax, "status");
                }
            }
            if (items.empty()) break;
        }
    }
    // An error is returned only when no page could be read at all. One readable page without the
    // fax gives "nothing", which the judge treats as still waiting.
    if (!listed) return tl::unexpected(last_error);
    return std::nullopt;
}

}  // namespace quorvel::fax_sidecar
