#include "receiver/fax_receiver.h"

#include <fmt/format.h>

#include "common/time_format.h"
#include "config/settings.h"
#include "logging/sidecar_log.h"
#include "settings/sidecar_config.h"

namespace quorvel::fax_sidecar {

namespace {
constexpr std::string_view kTarget = "fax_sidecar::receiver";
}

FaxReceiver::FaxReceiver(ReceiverDeps deps) : deps_(std::move(deps)) {
    if (!deps_.clock) deps_.clock = SystemClock::shared();
}

FaxReceiver::~FaxReceiver() {
    // main() stops the receiver with its own grace and leaves at once when a pass hangs; this
    // is the fallback for other owners.
    if (!stop(std::chrono::seconds(30)) && thread_.joinable()) thread_.detach();
}

// Reads the settings afresh on each call, so a changed frequency takes effect at the next start,
// timer reset or end of a pass, not in the middle of a countdown.
std::chrono::minutes FaxReceiver::interval() const {
    std::int64_t minutes =
        read_settings(deps_.config->global(), deps_.config->device()).polling_frequency;
    // The page counts down from the same value: 0 or less means the default of 5 minutes.
    if (minutes <= 0) minutes = 5;
    return std::chrono::minutes(minutes);
}

// The caller must hold lock_, which keeps two callers from both creating the thread. loop() takes
// the same lock first, so it sees the caller's changes complete.
void FaxReceiver::ensure_thread() {
    if (thread_started_) return;
    thread_started_ = true;
    thread_ = std::thread([this] { loop(); });
}

void FaxReceiver::start() {
    auto every = interval();
    std::lock_guard guard(lock_);
    if (stopping_) return;
    // A repeated start leaves the running countdown alone, but the request below still asks for a
    // pass at once.
    if (!running_) {
        running_ = true;
        next_due_ = deps_.clock->steady_now() + every;
        slog::info(kTarget, "receiver started; polling every {} min", every.count());
    }
    pass_requested_ = true;
    ensure_thread();
    wake_.notify_all();
}

bool FaxReceiver::poll_now() {
    std::lock_guard guard(lock_);
    if (stopping_) return false;
    ensure_thread();
    // pass_requested_ covers the gap between a request and the moment the thread picks it up, so
    // two quick calls yield one pass.
    if (in_pass_ || pass_requested_) {
        slog::debug(kTarget, "poll asked for while one is running; not starting another");
        return false;
    }
    pass_requested_ = true;
    wake_.notify_all();
    return true;
}

void FaxReceiver::reset_timer() {
    auto every = interval();
    std::lock_guard guard(lock_);
    next_due_ = deps_.clock->steady_now() + every;
    wake_.notify_all();
}

void FaxReceiver::clock_moved() {
    std::lock_guard guard(lock_);
    wake_.notify_all();
}

Json FaxReceiver::status() const {
    const auto reason = idle_reason();
    std::lock_guard guard(lock_);
    Json out = Json::object();
    // Reported as false when there is an idle reason, even though the countdown below still
    // follows running_.
    out["running"] = running_ && !reason;
    if (reason) out["reason"] = *reason;
    out["polling"] = in_pass_ || pass_requested_;
    out["last_poll_at"] = last_poll_at_ ? Json(*last_poll_at_) : Json(nullptr);
    out["last_error"] = last_error_ ? Json(*last_error_) : Json(nullptr);
    if (running_) {
        auto left =
            std::chrono::duration_cast<std::chrono::seconds>(next_due_ - deps_.clock->steady_now());
        // The cast drops fractions, so 90.7 seconds show as 90; an overdue pass shows 0 instead of
        // a negative number.
        out["next_poll_in_seconds"] = std::max<std::int64_t>(0, left.count());
    } else {
        out["next_poll_in_seconds"] = nullptr;
    }
    return out;
}

bool FaxReceiver::stop(std::chrono::milliseconds grace) {
    std::unique_lock lock(lock_);
    stopping_ = true;
    wake_.notify_all();
    if (!thread_started_) return true;
    // A plain join has no time limit, so the thread's own thread_done_ signal is awaited first. On
    // false the thread is still running and has not been joined.
    if (!finished_.wait_for(lock, grace, [&] { return thread_done_; })) return false;
    lock.unlock();
    if (thread_.joinable()) thread_.join();
    return true;
}

void FaxReceiver::loop() {
    std::unique_lock lock(lock_);
    while (!stopping_) {
        if (pass_requested_) {
            // Both flags change under one hold of the lock, so poll_now() never finds the receiver
            // idle in between. A start() during the pass sets the request again, and another pass
            // follows.
            pass_requested_ = false;
            in_pass_ = true;
            lock.unlock();
            run_pass();
            lock.lock();
            continue;
        }
        auto now = deps_.clock->steady_now();
        if (running_ && now >= next_due_) {
            // A due countdown takes the same route as a manual request, so there is one place that
            // runs passes.
            pass_requested_ = true;
            continue;
        }
        if (running_) {
            // Bounded so that a fake clock moved without clock_moved() is still noticed.
            auto wait = std::min<std::chrono::steady_clock::duration>(next_due_ - now,
                                                                      std::chrono::seconds(1));
            wake_.wait_for(lock, wait);
        } else {
            // Without a countdown there is nothing to time, so the thread sleeps until notified.
            // poll_now() works in this state too, since requests are served whether or not
            // running_ is set.
            wake_.wait(lock);
        }
    }
    thread_done_ = true;
    finished_.notify_all();
}

void FaxReceiver::run_pass() {
    deps_.emit("receiver_poll_started", Json::object());
    PassOutcome outcome;
    try {
        outcome = pass();
    } catch (const std::exception& e) {
        outcome.errors.push_back(fmt::format("receiving stopped: {}", e.what()));
    }
    std::string now = format_rfc3339(deps_.clock->now());
    auto every = interval();
    {
        // The pass counts as over before its last event goes out, so whoever reacts to that
        // event sees the receiver idle and can start the next pass at once.
        std::lock_guard guard(lock_);
        in_pass_ = false;
        // The countdown restarts after every pass, manual ones included, as the page's does.
        next_due_ = deps_.clock->steady_now() + every;
        last_poll_at_ = now;
        if (outcome.errors.empty()) {
            last_error_.reset();
        } else {
            last_error_ = fmt::format("{}", fmt::join(outcome.errors, "; "));
        }
    }
    if (outcome.errors.empty()) {
        slog::info(kTarget, "pass complete: {} new fax(es)", outcome.processed);
        Json done{{"processed", outcome.processed}, {"timestamp", now}};
        // A pass that had nothing to look at says why, so the page can tell the user what to
        // set instead of only that the poll completed.
        if (auto reason = idle_reason()) done["reason"] = std::move(*reason);
        deps_.emit("receiver_pass_complete", done);
    } else {
        std::string error = fmt::format("{}", fmt::join(outcome.errors, "; "));
        slog::warn(kTarget, "pass ended with errors ({} new fax(es)): {}", outcome.processed,
                   error);
        deps_.emit("receiver_error",
                   Json{{"error", error}, {"processed", outcome.processed}, {"timestamp", now}});
    }
}

}  // namespace quorvel::fax_sidecar
