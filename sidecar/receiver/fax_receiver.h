#pragma once
// The fax receiver: on its own timer (every `polling_frequency` minutes) and on `poll_now`, one
// pass lists the inbound faxes of the workstation's selected numbers, saves each new one to the
// save folder in the chosen format, prints it when asked, and reports through events. Passes run
// one at a time on the receiver's thread, so a poll asked for during a pass starts no second one.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <tl/expected.hpp>

#include "common/clock.h"
#include "common/json.h"
#include "documents/fax_saver.h"
#include "util/reopenable.h"

namespace quorvel {
struct SettingsView;
}

namespace quorvel::fax_sidecar {

class SidecarConfig;
class FaxServiceClient;
class ReceiveLedger;
class FilePrinter;

struct ReceiverDeps {
    SidecarConfig* config = nullptr;
    FaxServiceClient* service = nullptr;
    // Opened by the pass that needs it, so a ledger locked at start is not off for the session.
    Reopenable<ReceiveLedger>* ledger = nullptr;
    FilePrinter* printer = nullptr;
    std::function<void(std::string_view, const Json&)> emit;
    std::shared_ptr<Clock> clock;
};

class FaxReceiver {
  public:
    explicit FaxReceiver(ReceiverDeps deps);
    ~FaxReceiver();

    // Starts the timer (idempotent) and asks for a pass at once, also when the timer already
    // runs: a start follows a claim, whose new number should not wait a whole interval. A pass
    // under way when it comes is followed by another, as it may have read the old selection.
    void start();
    // Asks for a pass now. False when a pass is already running or waiting to run: the request
    // joins that pass.
    bool poll_now();
    // Restarts the countdown at the (re-read) interval, as after a settings change.
    void reset_timer();
    // Wakes the timer thread to look at the clock again (a fake clock moved).
    void clock_moved();
    // Why a pass would retrieve nothing on this workstation (no account, no claimed number, no
    // save folder), or nothing when there is something to retrieve.
    std::optional<std::string> idle_reason() const;
    // {running, polling, last_poll_at, next_poll_in_seconds, last_error, reason?}: `running` only
    // while the timer is on and there is something to retrieve, else `reason` says why not.
    Json status() const;

    // Ends the thread; false when a pass is still busy after `grace` (the caller leaves then).
    bool stop(std::chrono::milliseconds grace);

  private:
    struct PassOutcome {
        int processed = 0;
        std::vector<std::string> errors;
    };

    void ensure_thread();
    void loop();
    void run_pass();
    PassOutcome pass();
    // Downloads, saves, records, prints and announces one new fax. The value is a warning that
    // does not undo the receipt (printing failed), empty when there is none.
    tl::expected<std::string, std::string> take_in(ReceiveLedger& ledger, const Json& fax,
                                                   const std::string& id,
                                                   const std::string& mailbox,
                                                   const std::string& fax_user,
                                                   const std::string& base,
                                                   const SettingsView& view, FaxFormat format);
    std::chrono::minutes interval() const;

    ReceiverDeps deps_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::thread thread_;
    bool thread_started_ = false;
    bool thread_done_ = false;
    bool running_ = false;  // the timer is on
    bool stopping_ = false;
    bool pass_requested_ = false;
    bool in_pass_ = false;
    std::chrono::steady_clock::time_point next_due_{};
    std::optional<std::string> last_poll_at_;
    std::optional<std::string> last_error_;
};

}  // namespace quorvel::fax_sidecar
