/*
 * Runs one scan at a time on a worker thread and reports its progress and its ending as events,
 * while a watchdog thread gives up on a device that goes silent. Listing fills the set of detected
 * names, and capabilities and start refuse names outside it. The scan state and that set are
 * guarded by lock_, while device_lock_ keeps listing, capability queries and scanning from using
 * the driver at once. A scan given up by the watchdog still counts as running until its worker
 * returns.
 */
#include "scan/scan_service.h"

#include <algorithm>
#include <exception>

#include "logging/sidecar_log.h"
#include "scan/scan_pdf.h"
#include "send/attachments.h"
#include "settings/scanner_preference.h"

namespace quorvel::fax_sidecar {

namespace {

constexpr std::string_view kTarget = "fax_sidecar::scan";
constexpr std::string_view kBusy =
    "The scanner is busy with a scan. Try again when it has finished.";
constexpr std::string_view kStalled =
    "The scanner stopped responding, so the scan was stopped. Turn the scanner off and on "
    "again, then scan again.";
constexpr std::string_view kStillStuck =
    "The scanner is still not responding. Turn it off and on again, or restart Quorvel.";

// Only devices the last detection found are opened: a name is a driver's address, and the page
// has no business reaching devices SANE did not list.
std::string not_detected(const std::string& name) {
    return fmt::format("The scanner {} was not found; detect the scanners again.", name);
}

Json source_json(const ScanSource& s) {
    return Json{{"value", s.value}, {"label", s.label}, {"source", s.source}};
}

}  // namespace

ScanService::ScanService(Scanner& scanner, TempFiles& temp, ScannerPreferenceStore& preference,
                         ScanEventSink emit, std::shared_ptr<Clock> clock)
    : scanner_(scanner),
      temp_(temp),
      preference_(preference),
      emit_(std::move(emit)),
      clock_(std::move(clock)) {}

ScanService::~ScanService() {
    // A std::thread destroyed while joinable ends the process, so a running scan is cancelled and
    // given up to an hour to end.
    stop(std::chrono::hours(1));
}

bool ScanService::detected(const std::string& name) {
    std::lock_guard guard(lock_);
    return detected_.count(name) != 0;
}

// An empty result means the scanner is free. This takes lock_ itself; start already holds that
// lock and so tests the flags directly.
std::string ScanService::busy_reason() {
    std::lock_guard guard(lock_);
    if (!scanning_) return {};
    return std::string(stalled_ ? kStillStuck : kBusy);
}

Json ScanService::list_scanners() {
    // The worker holds device_lock_ for the whole scan, so without this test a listing would wait
    // for the scan to end instead of answering.
    if (auto busy = busy_reason(); !busy.empty()) {
        return Json{{"scanners", Json::array()}, {"error", busy}};
    }
    tl::expected<std::vector<ScannerDevice>, std::string> found;
    {
        // The scan callbacks take lock_ while device_lock_ is held, so device_lock_ must never be
        // requested by code already holding lock_.
        std::lock_guard device(device_lock_);
        found = scanner_.devices();
    }
    if (!found) {
        slog::warn(kTarget, "scanner detection failed: {}", found.error());
        std::lock_guard guard(lock_);
        // After a failed detection no name is accepted until a later one succeeds.
        detected_.clear();
        return Json{{"scanners", Json::array()}, {"error", found.error()}};
    }
    Json out{{"scanners", Json::array()}};
    std::set<std::string> names;
    for (const auto& d : *found) {
        out["scanners"].push_back(
            {{"name", d.name}, {"label", d.label}, {"recommended", d.recommended}});
        names.insert(d.name);
    }
    {
        std::lock_guard guard(lock_);
        // The new set replaces the old in one step, so names missing from this detection are
        // refused from here on.
        detected_ = std::move(names);
    }
    slog::info(kTarget, "{} scanner(s) detected", found->size());
    if (auto pref = preference_.load()) {
        out["preferred"] = pref->scanner_name;
        Json settings = Json::object();
        if (pref->dpi) settings["dpi"] = *pref->dpi;
        if (pref->mode) settings["mode"] = *pref->mode;
        if (pref->select_val) settings["select_val"] = *pref->select_val;
        if (!settings.empty()) out["preferred_settings"] = settings;
    }
    return out;
}

Json ScanService::capabilities(const std::string& name) {
    if (auto busy = busy_reason(); !busy.empty()) return Json{{"error", busy}};
    if (!detected(name)) return Json{{"error", not_detected(name)}};
    tl::expected<ScannerCapabilities, std::string> caps;
    {
        std::lock_guard device(device_lock_);
        caps = scanner_.capabilities(name);
    }
    if (!caps) {
        slog::warn(kTarget, "capabilities of {}: {}", name, caps.error());
        return Json{{"error", caps.error()}};
    }
    Json out{{"dpi_options", caps->dpi_options},
             {"modes", Json::array()},
             {"source_options", Json::array()}};
    for (const auto& m : caps->modes)
        out["modes"].push_back({{"value", m.value}, {"label", m.label}});
    auto has = [&caps](std::string_view kind) {
        return std::any_of(caps->sources.begin(), caps->sources.end(),
                           [kind](const ScanSource& s) { return s.source == kind; });
    };
    for (const auto& s : caps->sources) out["source_options"].push_back(source_json(s));
    // A device offering only "duplex" reports both has_duplex and has_adf, but not has_flatbed.
    out["has_duplex"] = has("duplex");
    out["has_adf"] = has("adf") || has("duplex");
    // A device without a source choice is taken for a flatbed.
    out["has_flatbed"] = has("flatbed") || caps->sources.empty();
    return out;
}

tl::expected<void, std::string> ScanService::start(const ScanRequest& request) {
    // Held to the end, so two callers cannot both find the scanner free.
    std::lock_guard guard(lock_);
    if (scanning_) {
        return tl::unexpected(
            std::string(stalled_ ? kStillStuck : std::string_view("A scan is already running.")));
    }
    if (detected_.count(request.scanner_name) == 0) {
        return tl::unexpected(not_detected(request.scanner_name));
    }
    // The last scan's threads, both already ended.
    if (worker_.joinable()) worker_.join();
    if (watchdog_.joinable()) watchdog_.join();
    // The watchdog must not see leftovers of the last scan: an old ended_sent_ or stopping_ would
    // make it quit at once, and an old last_activity_ could look like a stall. It needs lock_ to
    // read them, so it sees only the new values.
    scanning_ = true;
    ended_sent_ = false;
    stalled_ = false;
    stopping_ = false;
    last_activity_ = clock_->steady_now();
    // The request is copied because the scan goes on after the caller's object may be gone.
    worker_ = std::thread([this, request] { run(request); });
    watchdog_ = std::thread([this] { watch(); });
    return {};
}

// Returns false if the scan has not ended within the grace time; the threads then stay in place
// for a later call to join.
bool ScanService::stop(std::chrono::milliseconds grace) {
    std::unique_lock guard(lock_);
    // Sends the watchdog home, so a scan that is slow to cancel is not reported as stalled.
    stopping_ = true;
    watch_wake_.notify_all();
    if (scanning_) {
        scanner_.cancel();
        if (!ended_.wait_for(guard, grace, [this] { return !scanning_; })) return false;
    }
    // The threads are taken out under the lock, so a second caller finds nothing to join. They are
    // joined without it because the watchdog needs lock_ to wake from its wait.
    std::thread worker = std::move(worker_), watchdog = std::move(watchdog_);
    guard.unlock();
    if (worker.joinable()) worker.join();
    if (watchdog.joinable()) watchdog.join();
    return true;
}

void ScanService::clock_moved() {
    std::lock_guard guard(lock_);
    // The watchdog's wait runs on real time, not on clock_, so after a jump of clock_ it has to be
    // woken to work out the deadline again.
    watch_wake_.notify_all();
}

void ScanService::activity() {
    std::lock_guard guard(lock_);
    // Nobody is notified: the watchdog wakes at the old deadline and reads the new time then.
    last_activity_ = clock_->steady_now();
}

void ScanService::watch() {
    std::unique_lock guard(lock_);
    while (scanning_ && !ended_sent_ && !stopping_) {
        auto deadline = last_activity_ + kStallLimit;
        auto now = clock_->steady_now();
        // If data last came one minute after the wait began, the watchdog wakes with one minute
        // still to go and waits again.
        if (now < deadline) {
            watch_wake_.wait_for(guard, deadline - now);
            continue;
        }
        // Claims the ending under the lock, so finish_scan sends no second one. scanning_ stays
        // true because the worker may still be inside the driver, and callers get kStillStuck
        // meanwhile.
        ended_sent_ = true;
        stalled_ = true;
        // Released before the cancel and the event, since the worker needs lock_ to record
        // activity and to finish.
        guard.unlock();
        slog::error(kTarget, "the scanner sent nothing for {} min; giving the scan up",
                    kStallLimit.count());
        scanner_.cancel();
        emit_("scan_error", Json{{"error", kStalled}});
        return;
    }
}

// Called by the worker as its last step. Whoever sets ended_sent_ first, this or the watchdog,
// sends the ending.
void ScanService::finish_scan(std::string_view event, const Json& data) {
    bool send;
    {
        std::lock_guard guard(lock_);
        send = !ended_sent_;
        ended_sent_ = true;
    }
    if (send) emit_(event, data);
    std::lock_guard guard(lock_);
    // Cleared only after the event went out, so stop cannot report success, nor start accept a new
    // scan, before then.
    scanning_ = false;
    stalled_ = false;
    ended_.notify_all();
    watch_wake_.notify_all();
}

// Failures of any kind are turned into exceptions, so cleaning up and reporting happen in the
// handlers alone.
void ScanService::run(ScanRequest request) {
    slog::info(kTarget, "scanning on {} at {} dpi (source {}, mode {}, select {})",
               request.scanner_name, request.dpi, request.source, request.mode, request.select_val);
    std::string file;
    try {
        emit_("scan_progress", Json{{"status", "connecting"}});
        auto made = temp_.make("scan", ".pdf");
        if (!made) throw std::runtime_error(made.error());
        file = made->string();
        ScanPdfWriter pdf(*made);
        ScanCallbacks callbacks;
        callbacks.page_started = [this](int page) {
            activity();
            emit_("scan_progress", Json{{"page", page}});
        };
        callbacks.activity = [this] { activity(); };
        // Each page is written as it arrives, and a write error is handed back to the scanner code
        // as the callback's result.
        callbacks.page_done = [&pdf](ScannedPage&& page) { return pdf.add_page(page); };
        tl::expected<int, std::string> scanned;
        {
            std::lock_guard device(device_lock_);
            scanned = scanner_.scan(request, callbacks);
        }
        if (scanned && *scanned == 0)
            scanned = tl::unexpected(std::string("The scanner sent no pages."));
        if (scanned) {
            // The document is complete only after finish, so its failure turns a finished scan
            // into a failed one.
            if (auto done = pdf.finish(); !done) scanned = tl::unexpected(done.error());
        }
        if (scanned) {
            slog::info(kTarget, "scanned {} page(s) into {}", *scanned, file);
            finish_scan("scan_complete",
                        Json{{"files", Json::array({file})}, {"page_count", *scanned}});
            return;
        }
        // Leaving the block this way destroys pdf first, which closes its surface before the
        // handler removes the file.
        throw std::runtime_error(scanned.error());
    } catch (const std::exception& e) {
        // A failed scan leaves nothing behind: the page gets no half document to send.
        if (!file.empty()) temp_.remove(file);
        slog::warn(kTarget, "scan failed: {}", e.what());
        std::string why = e.what();
        // The exception's own text would mean little to a user, so it goes to the log only.
        if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) {
            why = "There is not enough memory for this scan. Try a lower resolution.";
        }
        finish_scan("scan_error", Json{{"error", why}});
    } catch (...) {
        // An exception leaving the thread would end the process, so those not derived from
        // std::exception are caught too.
        if (!file.empty()) temp_.remove(file);
        finish_scan("scan_error", Json{{"error", "Scanning failed."}});
    }
}

}  // namespace quorvel::fax_sidecar
