#include "receiver/inbound_walk.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "api/skyswitch/fax_records.h"
#include "receiver/receive_ledger.h"

namespace quorvel::fax_sidecar {

namespace {

using WalkMark = ReceiveLedger::WalkMark;

std::optional<std::int64_t> oldest_time(std::span<const Json> items) {
    std::optional<std::int64_t> oldest;
    for (const Json& fax : items) {
        auto t = skyswitch::parse_rfc3339(skyswitch::fax_text_field(fax, "created_at"));
        if (!t) continue;
        const std::int64_t ns = t->time_since_epoch().count();
        if (!oldest || ns < *oldest) oldest = ns;
    }
    return oldest;
}

enum class WalkEnd { Finished, OutOfPages };

// One walk, from the top or on from `resume`. Everything older than the mark's reach that the
// walk has not read yet was new when the walk began and lies before what earlier walks saved, so
// past the reach the first page with nothing new ends the walk.
tl::expected<WalkEnd, std::string> walk(ReceiveLedger& ledger, const std::string& mailbox,
                                        const std::optional<WalkMark>& resume, int& pages_left,
                                        const InboundWalkSteps& steps) {
    // Newer faxes only push the list down, but a fax removed above would pull it up: one page of
    // overlap keeps the walk from stepping over what it has not read.
    std::int64_t page = resume ? std::max<std::int64_t>(1, resume->page - 1) : 1;
    const std::int64_t first_stop = resume ? resume->page : 1;
    std::optional<std::int64_t> reach = resume ? resume->reach : std::nullopt;
    bool marked = resume.has_value();
    for (;; ++page) {
        if (pages_left <= 0) {
            if (!marked) return WalkEnd::OutOfPages;  // nothing read: the next walk starts on top
            auto kept = ledger.mark_walk(mailbox, WalkMark{page, reach});
            if (!kept) return tl::unexpected(kept.error());
            return WalkEnd::OutOfPages;
        }
        --pages_left;
        auto listed = steps.list_page(page);
        if (!listed) return tl::unexpected(listed.error());
        const auto items = skyswitch::fax_list_items(*listed);
        if (items.empty()) break;
        std::vector<const Json*> fresh;
        for (const Json& fax : items) {
            if (steps.is_new(fax)) fresh.push_back(&fax);
        }
        const auto oldest = oldest_time(items);
        if (fresh.empty()) {
            if (page >= first_stop && (!reach || (oldest && *oldest < *reach))) break;
            continue;
        }
        if (oldest && (!reach || *oldest < *reach)) reach = oldest;
        // Marked before anything of the page is taken in: however the walk ends from here on,
        // the next pass goes on from this page.
        if (auto kept = ledger.mark_walk(mailbox, WalkMark{page, reach}); !kept) {
            return tl::unexpected(kept.error());
        }
        marked = true;
        for (const Json* fax : fresh) steps.take_in(*fax);
    }
    if (marked) {
        if (auto done = ledger.mark_walk(mailbox, std::nullopt); !done) {
            return tl::unexpected(done.error());
        }
    }
    return WalkEnd::Finished;
}

}  // namespace

tl::expected<void, std::string> walk_inbound(ReceiveLedger& ledger, const std::string& mailbox,
                                             int max_pages, const InboundWalkSteps& steps) {
    int pages_left = max_pages;
    if (auto resume = ledger.unfinished_walk(mailbox)) {
        auto ended = walk(ledger, mailbox, resume, pages_left, steps);
        if (!ended) return tl::unexpected(ended.error());
        if (*ended == WalkEnd::OutOfPages) return {};
    }
    auto ended = walk(ledger, mailbox, std::nullopt, pages_left, steps);
    if (!ended) return tl::unexpected(ended.error());
    return {};
}

}  // namespace quorvel::fax_sidecar
