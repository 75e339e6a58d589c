// The scan service over a fake scanner: the events a scan reports, that every started scan ends
// exactly once, what a failed scan leaves behind, and the refusals while a scan runs.
#include <condition_variable>
#include <mutex>
#include <regex>

#include <gtest/gtest.h>

#include "receiver_fixture.h"
#include "scan/scan_service.h"
#include "send/attachments.h"
#include "settings/scanner_preference.h"
#include "support/fake_clock.h"
#include "support/sandbox.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
using namespace fax_sidecar;
using namespace std::chrono_literals;

// Tests set the public fields before they start a scan, and `scan` reads them on the service's
// thread. Only the cancelled flag changes while a scan runs, so it alone has a lock.
class FakeScanner : public Scanner {
  public:
    tl::expected<std::vector<ScannerDevice>, std::string> found =
        std::vector<ScannerDevice>{{"fake:flatbed", "Fake Flatbed (fake)", false},
                                   {"fake:feeder", "Fake Feeder (fake)", true}};
    int pages = 1;
    int fail_at_page = 0;  // that page starts, then the scanner fails
    std::string fail_text = "The scanner reported an error: Document feeder jammed";
    double dpi = 20;
    bool hold = false;  // the scan waits until cancelled
    bool deaf = false;  // and a cancel does not reach it: only release() ends it
    ScanRequest last;

    tl::expected<std::vector<ScannerDevice>, std::string> devices() override { return found; }
    tl::expected<ScannerCapabilities, std::string> capabilities(const std::string&) override {
        return ScannerCapabilities{{150, 300}, {{kModeGray, "Grayscale"}}, {}};
    }
    tl::expected<int, std::string> scan(const ScanRequest& r, const ScanCallbacks& cb) override {
        last = r;
        // With no pages the loop below never runs, so a failure before the first page needs its
        // own check. `pages` 0 with `fail_at_page` 1 means the scan fails without reporting any
        // page.
        if (fail_at_page == 1 && pages == 0) return tl::unexpected(fail_text);
        for (int p = 1; p <= pages; ++p) {
            cb.page_started(p);
            // The failure comes after `page_started`, so the failing page has already been
            // reported: a jam on page 3 shows progress for pages 1, 2 and 3.
            if (p == fail_at_page) return tl::unexpected(fail_text);
            if (hold) {
                std::unique_lock guard(lock_);
                // The predicate covers a cancel that arrives before the wait begins; a bare wait
                // would miss that notification and block for good.
                cancelled_cv_.wait(guard, [this] { return cancelled_; });
                return tl::unexpected(std::string("Scanning was cancelled."));
            }
            ScannedPage page;
            page.width = 170;  // 8.5 x 11 inches at 20 dpi
            page.height = 220;
            page.dpi = dpi;
            // One sample per pixel, 170 x 220 of them. A test that sets `dpi` to 0 keeps this
            // picture but gives it no usable size.
            page.samples.assign(static_cast<size_t>(page.width) * page.height, 255);
            // When the receiver of the page reports an error, the scan stops and passes that error
            // on as its own. This is how a page that cannot be written ends a scan.
            if (auto ok = cb.page_done(std::move(page)); !ok) return tl::unexpected(ok.error());
        }
        return pages;
    }
    void cancel() override {
        if (!deaf) release();
    }
    void release() {
        // The flag is never cleared, so after one release a later scan with `hold` still set would
        // return "cancelled" at once.
        std::lock_guard guard(lock_);
        cancelled_ = true;
        cancelled_cv_.notify_all();
    }

  private:
    std::mutex lock_;
    std::condition_variable cancelled_cv_;
    bool cancelled_ = false;
};

class ScanServiceTest : public ::testing::Test {
  protected:
    // Members are built in declaration order and destroyed in reverse. `service_` is declared last
    // because it works with the others and its callback writes to `events_` under `lock_`: they
    // must exist before it and outlive it.
    ScanServiceTest()
        : temp_(dir_.path() / "tmp"),
          preference_(dir_.path() / "scanner.json"),
          clock_(std::make_shared<FakeClock>()),
          service_(
              scanner_, temp_, preference_,
              [this](std::string_view name, const Json& data) {
                  std::lock_guard guard(lock_);
                  events_.push_back(Json{{"event", std::string(name)}, {"data", data}});
                  changed_.notify_all();
              },
              clock_) {}

    // True once `n` events have arrived.
    bool wait_events(size_t n) {
        // Counts what is in `events_` since it was last cleared, not new arrivals, so an event
        // that came before the call counts too.
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, 10s, [&] { return events_.size() >= n; });
    }

    // The events of one scan, once it has ended (the service's thread has finished).
    std::vector<Json> scan_events() {
        {
            // The inner block gives the lock back before `stop` is called. The event callback
            // needs the same lock, so holding it while waiting for the service's thread could
            // block both.
            std::unique_lock guard(lock_);
            changed_.wait_for(guard, 10s, [this] {
                for (const auto& e : events_) {
                    if (e["event"] == "scan_complete" || e["event"] == "scan_error") return true;
                }
                return false;
            });
        }
        // The end event can arrive while the thread is still finishing. Stopping first means a
        // wrongly repeated end would already be in the list, where the callers' size checks catch
        // it.
        EXPECT_TRUE(service_.stop(10s));
        std::lock_guard guard(lock_);
        return events_;
    }
    std::vector<fs::path> temp_files() const {
        std::vector<fs::path> out;
        // The folder may not have been created yet, and iterating over a missing one throws; a
        // missing folder counts as empty.
        if (fs::exists(temp_.dir())) {
            for (const auto& e : fs::directory_iterator(temp_.dir())) out.push_back(e.path());
        }
        return out;
    }
    ScanRequest request(const std::string& name = "fake:feeder") {
        ScanRequest r;
        r.scanner_name = name;
        return r;
    }

    TempDir dir_;
    FakeScanner scanner_;
    TempFiles temp_;
    ScannerPreferenceStore preference_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Json> events_;
    std::shared_ptr<FakeClock> clock_;
    ScanService service_;
};

TEST_F(ScanServiceTest, AFeederScanReportsEachPageAndEndsWithOneRegisteredPdf) {
    // `start` accepts only scanners that detection has found, so the listing has to come first.
    service_.list_scanners();
    scanner_.pages = 3;
    ASSERT_TRUE(service_.start(request()));
    auto events = scan_events();
    ASSERT_EQ(events.size(), 5u) << Json(events);
    EXPECT_EQ(events[0]["data"], (Json{{"status", "connecting"}}));
    for (int p = 1; p <= 3; ++p) EXPECT_EQ(events[p]["data"], (Json{{"page", p}}));
    ASSERT_EQ(events[4]["event"], "scan_complete");
    const Json& done = events[4]["data"];
    EXPECT_EQ(done["page_count"], 3);
    ASSERT_EQ(done["files"].size(), 1u);
    std::string pdf = done["files"][0];
    EXPECT_TRUE(temp_.owns(pdf)) << "a send's cleanup may delete it";
    std::string info = run_tool({"pdfinfo", pdf});
    EXPECT_TRUE(std::regex_search(info, std::regex("Pages: +3\n"))) << info;
    // The page size follows from pixels and resolution: 170 / 20 * 72 = 612 and 220 / 20 * 72 =
    // 792 points, which is US Letter.
    EXPECT_NE(info.find("612 x 792 pts"), std::string::npos) << "the sheet's own size: " << info;
}

TEST_F(ScanServiceTest, AFailedScanEndsWithOneErrorAndLeavesNoFile) {
    struct Case {
        const char* what;
        int pages, fail_at_page;
        double dpi;
        std::vector<Json> progress;  // after "connecting"
        std::string error;
    };
    const std::string jam = "The scanner reported an error: Document feeder jammed";
    const Case cases[] = {
        {"the scanner cannot be reached", 0, 1, 20, {}, jam},
        {"the feeder jams on the third page",
         5,
         3,
         20,
         {{{"page", 1}}, {{"page", 2}}, {{"page", 3}}},
         jam},
        {"a page that cannot be written",
         1,
         0,
         0,
         {{{"page", 1}}},
         "The scanner sent an empty page."},
        {"no pages at all", 0, 0, 20, {}, "The scanner sent no pages."},
    };
    service_.list_scanners();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing without the lock is possible because the previous round's `scan_events` has
        // stopped the service. Without it the old events would be counted with the new case's.
        events_.clear();
        scanner_.pages = c.pages;
        scanner_.fail_at_page = c.fail_at_page;
        scanner_.dpi = c.dpi;
        ASSERT_TRUE(service_.start(request()));
        auto events = scan_events();
        // The two extra events are "connecting" and the final error. The jam case gives 3 + 2 = 5,
        // the unreachable scanner 0 + 2 = 2.
        ASSERT_EQ(events.size(), c.progress.size() + 2) << Json(events);
        for (size_t i = 0; i < c.progress.size(); ++i) {
            EXPECT_EQ(events[i + 1]["data"], c.progress[i]);
        }
        EXPECT_EQ(events.back()["event"], "scan_error");
        EXPECT_EQ(events.back()["data"], (Json{{"error", c.error}}));
        // In the jam case two pages were delivered before the failure, so whatever had been
        // written for them must be gone too.
        EXPECT_TRUE(temp_files().empty()) << "no half document is left to send";
    }
}

TEST_F(ScanServiceTest, WhileAScanRunsAnotherIsRefusedAndStoppingEndsIt) {
    // Nothing has been detected yet, so even a name the fake does offer is refused. `start` gives
    // the reason as its error value, `capabilities` as an "error" key in its answer.
    EXPECT_EQ(service_.start(request()).error(),
              "The scanner fake:feeder was not found; detect the scanners again.");
    EXPECT_EQ(service_.capabilities("fake:feeder")["error"],
              "The scanner fake:feeder was not found; detect the scanners again.");
    Json listed = service_.list_scanners();
    EXPECT_EQ(listed["scanners"].size(), 2u) << listed;
    EXPECT_EQ(listed.count("preferred"), 0u);

    // Holding the scan keeps it running for as long as the test needs, so the refusals below do
    // not depend on timing.
    scanner_.hold = true;
    ASSERT_TRUE(service_.start(request()));
    EXPECT_EQ(service_.start(request("fake:flatbed")).error(), "A scan is already running.");
    EXPECT_TRUE(service_.list_scanners().contains("error"));
    EXPECT_TRUE(service_.capabilities("fake:flatbed").contains("error"));

    ASSERT_TRUE(service_.stop(10s)) << "stopping cancels the held scan";
    ASSERT_FALSE(events_.empty());
    EXPECT_EQ(events_.back()["data"], (Json{{"error", "Scanning was cancelled."}}));
    // Stopping ends the current scan, not the service: it answers again afterwards.
    EXPECT_FALSE(service_.capabilities("fake:flatbed").contains("error")) << "free again";
}

TEST_F(ScanServiceTest, AScannerThatHangsIsGivenUpOnceAndRefusedUntilItReturns) {
    const std::string stalled =
        "The scanner stopped responding, so the scan was stopped. Turn the scanner off and on "
        "again, then scan again.";
    const std::string stuck =
        "The scanner is still not responding. Turn it off and on again, or restart Quorvel.";
    service_.list_scanners();
    // `deaf` keeps a cancel from ending the held scan, so the service has to give up on a scanner
    // call that has not returned.
    scanner_.hold = scanner_.deaf = true;
    ASSERT_TRUE(service_.start(request()));
    // Time moves only after page 1 has been reported, so the two progress events are in place and
    // the error lands at index 2.
    ASSERT_TRUE(wait_events(2)) << "connecting, page 1";

    // Advancing by exactly `kStallLimit` is already enough to count as stalled.
    clock_->advance(kStallLimit);
    service_.clock_moved();
    ASSERT_TRUE(wait_events(3));
    EXPECT_EQ(events_[2], (Json{{"event", "scan_error"}, {"data", {{"error", stalled}}}}));
    // The scan has been reported as ended but the scanner call is still blocked, so detection and
    // a new scan are both refused, with a different text from the one in the event.
    EXPECT_EQ(service_.list_scanners()["error"], stuck);
    EXPECT_EQ(service_.start(request()).error(), stuck);

    scanner_.release();  // the driver comes back at last
    ASSERT_TRUE(service_.stop(10s));
    // The released call returns with its own "cancelled" error. The scan's end was already
    // reported, so that late result must not add a fourth event.
    EXPECT_EQ(events_.size(), 3u) << "no second ending: " << Json(events_);
    // The fake stays cancelled after `release`, so with `hold` left on the next scan would fail
    // instead of completing.
    scanner_.hold = false;
    events_.clear();
    ASSERT_TRUE(service_.start(request()));
    EXPECT_EQ(scan_events().back()["event"], "scan_complete");
}

TEST_F(ScanServiceTest, DetectionReportsFailureAndTheRememberedScanner) {
    // The last value is left empty, and `preferred_settings` then carries only `dpi` and `mode`,
    // with no key for it.
    ASSERT_TRUE(preference_.save({"fake:feeder", 200, 4, {}}));
    Json listed = service_.list_scanners();
    EXPECT_EQ(listed["preferred"], "fake:feeder");
    EXPECT_EQ(listed["preferred_settings"], (Json{{"dpi", 200}, {"mode", 4}}));
    EXPECT_EQ(
        listed["scanners"][1],
        (Json{{"name", "fake:feeder"}, {"label", "Fake Feeder (fake)"}, {"recommended", true}}));

    scanner_.found = tl::unexpected(std::string("Scanner detection failed: Out of memory"));
    listed = service_.list_scanners();
    // The whole answer is compared: a failed detection gives an empty list and the error, and
    // leaves out the preferred scanner even though one is saved.
    EXPECT_EQ(listed, (Json{{"scanners", Json::array()},
                            {"error", "Scanner detection failed: Out of memory"}}));
    // fake:feeder was found by the first detection, so this shows that a failed one also drops the
    // earlier result.
    EXPECT_FALSE(service_.start(request())) << "a scanner no longer detected is not opened";
}

}  // namespace
}  // namespace quorvel::testing
