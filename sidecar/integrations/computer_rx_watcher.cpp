#include "integrations/computer_rx_watcher.h"

#include <fmt/format.h>

#include "common/time_format.h"
#include "integrations/integration_job.h"
#include "integrations/winrx_folder.h"
#include "logging/sidecar_log.h"
#include "send/attachments.h"
#include "send/outbox_store.h"
#include "send/send_service.h"
#include "settings/sidecar_config.h"

namespace quorvel::fax_sidecar {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "fax_sidecar::computer_rx";

// The WinRx folder to watch, or empty while the integration is off.
fs::path watched_folder(const SidecarConfig& config) {
    SettingsView s = config.settings();
    if (!s.integration_enabled || s.integration_software != "Computer-Rx" || s.winrx_path.empty()) {
        return {};
    }
    std::error_code ec;
    // The error_code overload answers false instead of throwing, so an unreachable folder counts
    // as the integration being off. When it comes back the watch begins anew, and whatever waits
    // there by then is held back.
    return fs::is_directory(s.winrx_path, ec) ? fs::path(s.winrx_path) : fs::path();
}

}  // namespace

ComputerRxWatcher::ComputerRxWatcher(ComputerRxDeps deps) : deps_(std::move(deps)) {
    if (!deps_.clock) deps_.clock = SystemClock::shared();
}

// The flag is set under lock_ so that run() cannot miss the wake-up between testing stopping_ and
// starting to wait. The join waits for a scan in progress to finish.
ComputerRxWatcher::~ComputerRxWatcher() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// Call it once at most: assigning to a std::thread that is still joinable terminates the process.
void ComputerRxWatcher::start() {
    thread_ = std::thread([this] { run(); });
}

// Holds lock_ except while scanning, so the destructor can set stopping_ during a long scan and
// the loop sees it right after.
void ComputerRxWatcher::run() {
    std::unique_lock lock(lock_);
    auto next = deps_.clock->steady_now() + kCrxScanEvery;
    while (!stopping_) {
        const auto now = deps_.clock->steady_now();
        if (now >= next) {
            lock.unlock();
            scan();
            lock.lock();
            // Counted from the end of the scan, so slow scans do not run back to back: one that
            // starts at 5 s and takes 7 s is followed by the next at 17 s.
            next = deps_.clock->steady_now() + kCrxScanEvery;
            continue;
        }
        // Bounded so that a fake clock that moved is noticed.
        wake_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(
                                 next - now, std::chrono::seconds(1)));
    }
}

void ComputerRxWatcher::scan() {
    std::lock_guard guard(scan_lock_);
    const fs::path folder = watched_folder(*deps_.config);
    // Switching on, switching off and moving to another folder all show up as a different path.
    // What the sets hold belongs to the old folder, so they are emptied together.
    if (folder != watched_) {
        watched_ = folder;
        stale_.clear();
        queued_.clear();
        reported_.clear();
        if (folder.empty()) {
            slog::info(kTarget, "Computer-Rx integration off");
            return;
        }
        slog::info(kTarget, "watching {} for fax requests", (folder / kFaxRequestFolder).string());
        auto waiting = pending_requests(folder);
        // The loop below lists the folder again and skips what is held here. A request that
        // arrives between the two listings is not in stale_ and is taken as new.
        stale_.insert(waiting.begin(), waiting.end());
        if (!stale_.empty()) {
            slog::warn(kTarget, "{} fax request(s) left from an earlier run in {}", stale_.size(),
                       folder.string());
            // Emitted with scan_lock_ held: a handler that calls cleanup_prompt() or clear_stale()
            // on this same thread would lock the mutex twice.
            deps_.emit("crx_cleanup_prompt",
                       Json{{"record_count", stale_.size()}, {"winrx_path", folder.string()}});
        }
    }
    if (watched_.empty()) return;
    for (const auto& request : pending_requests(watched_)) {
        if (stale_.contains(request)) continue;
        if (queued_.contains(request)) {
            // Forgotten once the file is gone, so a later request under the same file name is
            // taken as a new fax.
            if (remove_fax_request(request)) queued_.erase(request);
            continue;
        }
        take(request);
    }
}

void ComputerRxWatcher::take(const fs::path& request) {
    auto parsed = read_fax_request(request);
    if (!parsed) {
        // Computer-Rx may still be writing it: try again next time, but say so only once.
        if (reported_.insert(request).second) {
            slog::warn(kTarget, "fax request {} not taken yet: {}", request.filename().string(),
                       parsed.error());
        }
        return;
    }
    if (!deps_.queue || deps_.temp == nullptr) {
        if (reported_.insert(request).second) {
            slog::error(kTarget, "the outbox is not available: {} stays", request.string());
        }
        return;
    }
    auto copy = deps_.temp->make("crx", parsed->document.extension().string());
    tl::expected<void, CopyFailure> copied = tl::unexpected(CopyFailure{copy ? "" : copy.error()});
    if (copy) copied = copy_fax_document(*parsed, *copy);
    if (!copied) {
        if (copy) deps_.temp->remove(copy->string());
        if (copied.error().refused) {
            refuse(*parsed, fmt::format("{}: {}", parsed->document.filename().string(),
                                        copied.error().text));
        } else if (reported_.insert(request).second) {
            slog::error(kTarget, "cannot copy {}: {}", parsed->document.string(),
                        copied.error().text);
        }
        return;
    }
    IntegrationFax fax{"crx", parsed->to_number, parsed->caller_id, *copy,
                       parsed->document.filename().string()};
    auto job = make_integration_job(fax, *deps_.config, *deps_.temp, deps_.clock->now());
    auto drop_files = [&] {
        if (!job) {
            deps_.temp->remove(copy->string());
            return;
        }
        for (const Json& p : job->temp_paths) deps_.temp->remove(p.get<std::string>());
    };
    if (!job) {
        drop_files();
        // Without a number to send from the request waits; a document that cannot be faxed will
        // not get better, so the user is told and the request leaves the share.
        if (job.error() != kNoCallerError) {
            refuse(*parsed, job.error());
        } else if (reported_.insert(request).second) {
            slog::error(kTarget, "fax request {} not taken: {}", request.filename().string(),
                        job.error());
        }
        return;
    }
    // Queued before it leaves the share: a failed queue leaves the request for the next scan.
    if (auto queued = deps_.queue(*job); !queued) {
        drop_files();
        if (reported_.insert(request).second) {
            slog::error(kTarget, "fax request {} could not be queued, it stays: {}",
                        request.filename().string(), queued.error());
        }
        return;
    }
    slog::info(kTarget, "queued {} from {} ({})", job->key, request.filename().string(),
               job->status);
    if (!remove_fax_request(request)) {
        // Tried again at every scan; until then it is not queued a second time. Should the
        // sidecar stop first, the next run holds it as left from an earlier run and asks.
        queued_.insert(request);
        slog::error(kTarget, "cannot delete fax request {} after queuing it", request.string());
    }
    if (job->status == "invalid_number") {
        deps_.emit("crx_invalid_number", Json{{"original_number", parsed->to_number},
                                              {"key", job->key},
                                              {"error", job->last_error.value_or("")}});
    }
}

void ComputerRxWatcher::refuse(const FaxRequest& request, const std::string& reason) {
    const std::string name = request.request.filename().string();
    if (!deps_.queue) return;
    OutboxJob job;
    job.key = new_integration_key("crx");
    job.type = "crx";
    const std::string dest = ten_digit_number(request.to_number);
    job.dest = dest.empty() ? request.to_number : dest;
    job.caller = ten_digit_number(request.caller_id);
    if (job.caller.empty()) job.caller = default_caller(*deps_.config);
    job.file = request.document.string();
    job.status = "failed_delivery";
    job.last_error = reason;
    job.created_at = format_rfc3339(deps_.clock->now());
    if (auto queued = deps_.queue(job); !queued) {
        if (reported_.insert(request.request).second) {
            slog::error(kTarget, "fax request {} refused ({}) and could not be recorded: {}", name,
                        reason, queued.error());
        }
        return;
    }
    slog::error(kTarget, "fax request {} refused as {}: {}", name, job.key, reason);
    if (!remove_fax_request(request.request)) queued_.insert(request.request);
    deps_.emit("send_error",
               Json{{"error", fmt::format("The Computer-Rx fax to {} cannot be sent: {}",
                                          request.to_number, reason)},
                    {"key", job.key},
                    {"recipient", job.dest}});
}

// Of 5 held records with 2 that cannot be deleted, 3 count as cleared, 2 stay held and the error
// names 2.
CrxClearResult ComputerRxWatcher::clear_stale() {
    std::lock_guard guard(scan_lock_);
    CrxClearResult out;
    std::set<fs::path> kept;  // still held, so they are not sent now
    for (const auto& request : stale_) {
        if (remove_fax_request(request)) {
            ++out.cleared;
        } else {
            kept.insert(request);
        }
    }
    stale_ = std::move(kept);
    if (!stale_.empty())
        out.error = fmt::format("{} record(s) could not be deleted", stale_.size());
    slog::info(kTarget, "cleared {} stale Computer-Rx record(s)", out.cleared);
    return out;
}

// Starts no scan itself: the next one finds these requests in neither set and takes them.
int ComputerRxWatcher::release_stale() {
    std::lock_guard guard(scan_lock_);
    const int released = static_cast<int>(stale_.size());
    if (released > 0) {
        slog::info(kTarget, "the {} request(s) left from an earlier run are sent", released);
    }
    stale_.clear();
    return released;
}

Json ComputerRxWatcher::cleanup_prompt() {
    std::lock_guard guard(scan_lock_);
    Json out{{"record_count", stale_.size()}};
    if (!stale_.empty()) out["winrx_path"] = watched_.string();
    return out;
}

}  // namespace quorvel::fax_sidecar
