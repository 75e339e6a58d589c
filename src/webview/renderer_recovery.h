#pragma once
// What the window does when the page's web process dies: reload the page, unless it has died
// too often in a short time, then show a plain error page instead of reloading forever.
#include <chrono>
#include <deque>
#include <memory>
#include <string>

#include "common/clock.h"

namespace quorvel {

class RendererRecovery {
  public:
    static constexpr int kReloadLimit = 3;
    static constexpr std::chrono::seconds kWindow{60};

    enum class Step { Reload, ShowError };

    explicit RendererRecovery(std::shared_ptr<const Clock> clock);

    // One death of the web process: the first kReloadLimit within kWindow reload, the next one
    // shows the error page. Showing it starts the count afresh, so the user's own reload from
    // there gets the same chances.
    Step on_terminated();

    // How many deaths within the window, the one just reported included (for the log).
    int recent() const { return static_cast<int>(deaths_.size()); }

  private:
    std::shared_ptr<const Clock> clock_;
    std::deque<std::chrono::steady_clock::time_point> deaths_;
};

// The page shown when the web process keeps dying: plain HTML, no script of the page needed.
std::string renderer_error_page();

}  // namespace quorvel
