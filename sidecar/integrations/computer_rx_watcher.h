#pragma once
// Watches the WinRx folder's fax requests while the Computer-Rx integration is on and turns them
// into "crx" outbox jobs. A request is queued (and committed) before it is deleted from the share,
// so a fax is never only in memory; one that cannot be deleted afterwards is not queued again.
// Requests already waiting when the watch begins are left from an earlier run and may have been
// sent then: they are held back until the user answers the page's prompt (event
// `crx_cleanup_prompt`, and `cleanup_prompt()` for a page that starts listening later): cleared,
// or released to be sent.
// A request whose document cannot be faxed (too large, a picture of too many pixels, a kind that
// cannot be faxed) becomes a "failed_delivery" job naming the reason, announced with `send_error`.
// A request with a number that is no fax number is kept as an "invalid_number" job for the user
// to correct, and reported with `crx_invalid_number`.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include <tl/expected.hpp>

#include "common/clock.h"
#include "common/json.h"

namespace quorvel::fax_sidecar {

class SidecarConfig;
class TempFiles;
struct OutboxJob;
struct FaxRequest;

struct ComputerRxDeps {
    SidecarConfig* config = nullptr;
    // Hands a job to the outbox (SendService::queue_job); fails while the outbox cannot be opened.
    std::function<tl::expected<void, std::string>(const OutboxJob&)> queue;
    TempFiles* temp = nullptr;
    std::function<void(std::string_view, const Json&)> emit;
    std::shared_ptr<Clock> clock;
};

inline constexpr std::chrono::seconds kCrxScanEvery{5};

struct CrxClearResult {
    int cleared = 0;
    std::string error;  // empty when every held record was removed
};

class ComputerRxWatcher {
  public:
    explicit ComputerRxWatcher(ComputerRxDeps deps);
    ~ComputerRxWatcher();

    // Scans every kCrxScanEvery on its own thread, the first time one interval after start.
    void start();
    // One scan now: picks up a changed configuration, then takes the waiting requests.
    void scan();
    // Deletes the held records left from an earlier run.
    CrxClearResult clear_stale();
    // Lets the held records be sent from the next scan on; how many there were.
    int release_stale();
    // The prompt while records are held: {record_count, winrx_path}; a count of 0 otherwise.
    Json cleanup_prompt();

  private:
    void run();
    void take(const std::filesystem::path& request);
    // A request whose document cannot be faxed: a failed job the user sees in the outbox (and
    // hears of through `send_error`), and the request leaves the share.
    void refuse(const FaxRequest& request, const std::string& reason);

    ComputerRxDeps deps_;
    std::mutex scan_lock_;  // one scan at a time; guards the members below
    std::filesystem::path watched_;
    std::set<std::filesystem::path> stale_;
    std::set<std::filesystem::path> queued_;    // queued, but still on the share: never again
    std::set<std::filesystem::path> reported_;  // bad requests, logged once

    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace quorvel::fax_sidecar
