#pragma once
// Following a fax the sidecar uploaded itself: the service's accepting an upload only means the
// fax is queued; its row in the outbound list says later whether it got through.
#include <chrono>
#include <optional>
#include <string>

#include <tl/expected.hpp>

namespace quorvel::fax_sidecar {

class FaxServiceClient;

// How often an accepted fax is looked up, and how long before we stop waiting for an outcome.
inline constexpr std::chrono::seconds kFollowEvery{30};
inline constexpr std::chrono::hours kFollowLimit{24};

enum class FollowVerdict { Waiting, Delivered, Failed, Unknown };

struct FollowOutcome {
    FollowVerdict verdict = FollowVerdict::Waiting;
    std::string error;  // for Failed and Unknown: what the outbox shows
};

// `status`: the fax's status in the outbound list, or nothing while no list shows it.
FollowOutcome judge_sent_fax(const std::optional<std::string>& status,
                             std::chrono::system_clock::duration since_accepted);

// The status of fax `remote_id` in the outbound lists of the mailbox named by the caller's
// number and then of the fax user's own; nothing when neither shows it on its first pages.
tl::expected<std::optional<std::string>, std::string> find_outbound_status(
    FaxServiceClient& service, const std::string& fax_user, const std::string& caller,
    const std::string& remote_id);

}  // namespace quorvel::fax_sidecar
