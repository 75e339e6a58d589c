#pragma once
// The time one method call may still spend waiting. The core gives up on a page call after its
// time-out, so the waits of that call (the token asked of the core, each transfer, a refresh after
// a 401 and the retry) share one deadline inside it: each takes its own limit or what is left,
// whichever is less, and nothing starts once the deadline has passed.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>

#include "api/fax_sidecar_contract.h"
#include "common/clock.h"

namespace quorvel::fax_sidecar {

class CallBudget {
  public:
    // No deadline: every wait keeps its own limit (background work, where nobody waits).
    CallBudget() = default;
    CallBudget(const Clock& clock, std::chrono::milliseconds total)
        : clock_(&clock), deadline_(clock.steady_now() + total) {}

    // What the next wait may take; nullopt when the deadline has passed.
    std::optional<std::chrono::milliseconds> next(std::chrono::milliseconds limit) const {
        if (clock_ == nullptr) return limit;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - clock_->steady_now());
        if (left <= std::chrono::milliseconds::zero()) return std::nullopt;
        return std::min(limit, left);
    }

  private:
    const Clock* clock_ = nullptr;
    std::chrono::steady_clock::time_point deadline_{};
};

// The last seconds of the core's wait stay free for what a method does after its downloads
// (saving, converting, printing) and for its answer.
inline constexpr std::chrono::milliseconds kAnswerReserve = std::chrono::seconds(10);

// The budget of a page call of `method`; `total` replaces it in tests.
inline CallBudget page_call_budget(std::string_view method,
                                   std::optional<std::chrono::milliseconds> total = {}) {
    return CallBudget(*SystemClock::shared(),
                      total.value_or(page_call_timeout(method) - kAnswerReserve));
}

}  // namespace quorvel::fax_sidecar
