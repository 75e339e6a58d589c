#pragma once
// The walk over one mailbox's inbound fax list, newest first, page by page. The service offers
// no way to ask for what is new, so a walk reads until a page holds nothing new. A walk cut short
// (a kill, a failed listing, the page bound of a pass) leaves a mark in the ledger, and the next
// pass finishes that walk before it starts one from the top: nothing the service lists is left
// behind because a newer page held nothing new.
#include <cstdint>
#include <functional>
#include <string>

#include <tl/expected.hpp>

#include "common/json.h"

namespace quorvel::fax_sidecar {

class ReceiveLedger;

struct InboundWalkSteps {
    // One list page (1 is the newest), as the service answered it.
    std::function<tl::expected<Json, std::string>(std::int64_t page)> list_page;
    // Whether a listed fax is one to take in now: for this workstation and not saved yet.
    std::function<bool(const Json& fax)> is_new;
    // Takes the fax in; a fax it could not take in is the caller's to try again.
    std::function<void(const Json& fax)> take_in;
};

// Reads at most `max_pages` pages of the mailbox's list in this pass. The error is a failed
// listing or ledger write; the walk's mark then stays where it was, for the next pass.
tl::expected<void, std::string> walk_inbound(ReceiveLedger& ledger, const std::string& mailbox,
                                             int max_pages, const InboundWalkSteps& steps);

}  // namespace quorvel::fax_sidecar
