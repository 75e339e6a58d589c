#pragma once
// Scanning for the page: detection, a device's capabilities, the remembered choice, and scans
// that run on a thread of their own. A started scan reports `scan_progress` {status:
// "connecting"}, then {page} as each page begins, and ends with exactly one `scan_complete`
// {files, page_count} or `scan_error` {error}. The pages become one PDF in the sidecar's
// temporary folder, registered there so a send's cleanup may delete it. A scan that sends no
// data for kStallLimit is given up with `scan_error`, so the page is never left waiting on a
// scanner that hung.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include <tl/expected.hpp>

#include "common/clock.h"
#include "common/json.h"
#include "scan/scanner.h"

namespace quorvel::fax_sidecar {

class TempFiles;
class ScannerPreferenceStore;

using ScanEventSink = std::function<void(std::string_view name, const Json& data)>;

// Longer than a lamp's warm-up or a network scanner's connection takes.
inline constexpr std::chrono::minutes kStallLimit{3};

class ScanService {
  public:
    ScanService(Scanner& scanner, TempFiles& temp, ScannerPreferenceStore& preference,
                ScanEventSink emit, std::shared_ptr<Clock> clock);
    ~ScanService();
    ScanService(const ScanService&) = delete;
    ScanService& operator=(const ScanService&) = delete;

    // {scanners: [{name, label, recommended}], preferred?, preferred_settings?}, or
    // {scanners: [], error} when detection failed.
    Json list_scanners();
    // {dpi_options, modes, source_options, has_adf, has_flatbed, has_duplex}, or {error}.
    Json capabilities(const std::string& scanner_name);
    // Starts a scan; fails when one is running or the scanner was not among the last detection.
    tl::expected<void, std::string> start(const ScanRequest& request);

    // Stops a running scan; false when it has not ended after `grace` (the caller leaves then).
    bool stop(std::chrono::milliseconds grace);
    // Wakes the stall watch to look at the clock again (a fake clock moved).
    void clock_moved();

  private:
    void run(ScanRequest request);
    void watch();
    void activity();
    // Sends the scan's one ending event, unless the stall watch already ended it.
    void finish_scan(std::string_view event, const Json& data);
    // Why detection and capability queries must wait (they must not talk to a device a scan is
    // using); empty when they need not.
    std::string busy_reason();
    bool detected(const std::string& name);

    Scanner& scanner_;
    TempFiles& temp_;
    ScannerPreferenceStore& preference_;
    ScanEventSink emit_;
    std::shared_ptr<Clock> clock_;

    std::mutex device_lock_;  // one SANE operation at a time
    std::mutex lock_;         // everything below
    std::condition_variable ended_;
    std::set<std::string> detected_;  // names of the last detection
    bool scanning_ = false;           // the worker has not returned yet
    bool ended_sent_ = false;         // this scan's ending event went out
    bool stalled_ = false;            // given up on; the worker is still stuck in the driver
    bool stopping_ = false;
    std::chrono::steady_clock::time_point last_activity_;
    std::condition_variable watch_wake_;
    std::thread worker_;
    std::thread watchdog_;
};

}  // namespace quorvel::fax_sidecar
