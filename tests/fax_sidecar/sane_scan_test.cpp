// Scanning through SANE for real, against its "test" backend: a virtual scanner shipped with
// sane-backends, the only backend enabled in a private SANE configuration folder. Failures are
// left to the fake scanner (scan_service_test.cpp): the virtual scanner's own error codes can
// hang it in sane_cancel now and then.
#include <regex>

#include <fmt/format.h>

#include "receiver_fixture.h"
#include "sidecar_process.h"
#include "support/sandbox.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Looks for the backend's shared library in the multiarch folders for x86-64 and ARM64 and in the
// plain library folder. Installed anywhere else, it counts as absent and the tests are skipped.
bool sane_test_backend_installed() {
    for (const char* dir :
         {"/usr/lib/x86_64-linux-gnu/sane", "/usr/lib/aarch64-linux-gnu/sane", "/usr/lib/sane"}) {
        if (fs::exists(fs::path(dir) / "libsane-test.so.1")) return true;
    }
    return false;
}

class SaneScanTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip raised in SetUp keeps the test body from running, so the tests need no check of
        // their own.
        if (!sane_test_backend_installed()) GTEST_SKIP() << "SANE's test backend is not installed";
    }
    // Writes the private SANE configuration and starts a sidecar that reads it through
    // SANE_CONFIG_DIR. `number_of_devices 2` gives the names test:0 and test:1. Each call uses the
    // same `dir_`, so a second sidecar finds what the first one saved.
    std::unique_ptr<SidecarProcess> start() {
        fs::path sane = dir_.path() / "sane";
        write_file(sane / "dll.conf", "test\n");
        write_file(sane / "test.conf", "number_of_devices 2\ntest-picture \"Color pattern\"\n");
        return std::make_unique<SidecarProcess>(
            SidecarSandbox{dir_.path()},
            std::map<std::string, std::string>{{"SANE_CONFIG_DIR", sane.string()}});
    }
    fs::path temp_dir() const { return SidecarSandbox{dir_.path()}.app_dir() / "sidecar" / "tmp"; }
    // The events of one scan up to and including its end.
    std::vector<Json> scan(SidecarProcess& sc, const Json& params) {
        // The answer to `scan` says only that scanning began; pages and the outcome follow as
        // events. The loop ends at the first event that is not `scan_progress`, or when none comes
        // for 30 seconds, in which case the list lacks an end and the caller's size check fails.
        Json started = sc.call("scan", params);
        EXPECT_EQ(started, (Json{{"ok", true}, {"scanning", true}}));
        std::vector<Json> events;
        while (
            auto line = sc.wait_for(
                [](const Json& l) { return l.value("event", "").rfind("scan_", 0) == 0; }, 30s)) {
            events.push_back(*line);
            if ((*line)["event"] != "scan_progress") break;
        }
        return events;
    }

    TempDir dir_;
};

TEST_F(SaneScanTest, TheVirtualScannerIsDetectedWithWhatItOffers) {
    auto sc = start();
    Json listed = sc->call("list_scanners");
    ASSERT_EQ(listed["scanners"].size(), 2u) << listed;
    EXPECT_EQ(listed["scanners"][0], (Json{{"name", "test:0"},
                                           {"label", "Noname frontend-tester (test)"},
                                           {"recommended", false}}));
    EXPECT_EQ(listed.count("preferred"), 0u);
    // Only what detection found is ever opened.
    EXPECT_EQ(sc->call_error("scan", {{"scanner_name", "pnm:/etc/passwd"}}),
              "The scanner pnm:/etc/passwd was not found; detect the scanners again.");
    // Here a scanner has been detected but the request names none: the missing parameter is
    // reported, and no default scanner is picked.
    EXPECT_EQ(sc->call_error("scan", {{"dpi", 300}}), "missing parameter: scanner_name");

    Json caps = sc->call("get_scanner_capabilities", {{"scanner_name", "test:0"}});
    EXPECT_EQ(caps["dpi_options"], (Json{75, 100, 150, 200, 300, 400, 600}));
    EXPECT_EQ(caps["modes"],
              (Json{{{"value", 2}, {"label", "Grayscale"}}, {{"value", 1}, {"label", "Color"}}}));
    EXPECT_EQ(caps["source_options"],
              (Json{{{"value", 1}, {"label", "Flatbed"}, {"source", "flatbed"}},
                    {{"value", 2}, {"label", "Automatic Document Feeder"}, {"source", "adf"}}}));
    EXPECT_EQ(caps["has_adf"], true);
    EXPECT_EQ(caps["has_duplex"], false);

    // The preference names test:1 while the capabilities were read from test:0, so the value seen
    // after the restart can only come from this call.
    sc->call("save_scanner_preference",
             {{"scanner_name", "test:1"}, {"dpi", 200}, {"mode", 1}, {"select_val", 2}});
    // The first process has to be gone before another starts on the same folder, so that the
    // preference is read back from disk and not from memory.
    sc.reset();
    listed = start()->call("list_scanners");
    EXPECT_EQ(listed["preferred"], "test:1") << "kept across a restart";
    EXPECT_EQ(listed["preferred_settings"], (Json{{"dpi", 200}, {"mode", 1}, {"select_val", 2}}));
}

TEST_F(SaneScanTest, ScansBecomeAFaxReadyPdfInTheTemporaryFolder) {
    struct Case {
        const char* what;
        Json params;
        int pages;
        const char* colour;  // as pdfimages lists the first page's picture
    };
    const Case cases[] = {
        {"one flatbed page in colour",
         {{"source", "flatbed"}, {"select_val", 1}, {"mode", 1}, {"dpi", 100}},
         1,
         "rgb"},
        // The virtual feeder runs empty after ten sheets.
        {"a feeder batch in gray",
         {{"source", "adf"}, {"select_val", 2}, {"mode", 2}, {"dpi", 75}},
         10,
         "gray"},
    };
    auto sc = start();
    // A scan is refused for a scanner that detection has not found, so this call must come before
    // the first scan. One detection serves both cases.
    sc->call("list_scanners");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Json params = c.params;
        params["scanner_name"] = "test:0";
        params["duplex"] = false;
        auto events = scan(*sc, params);
        // One "connecting" event, one event for each page and one end: 3 events for the flatbed
        // page, 12 for the ten feeder sheets. This is an ASSERT because the lines below index into
        // the list.
        ASSERT_EQ(events.size(), static_cast<size_t>(c.pages) + 2) << Json(events);
        EXPECT_EQ(events[0]["data"], (Json{{"status", "connecting"}}));
        // "connecting" sits at index 0, so page p is found at index p.
        for (int p = 1; p <= c.pages; ++p) EXPECT_EQ(events[p]["data"], (Json{{"page", p}}));
        ASSERT_EQ(events.back()["event"], "scan_complete") << events.back();
        const Json& done = events.back()["data"];
        EXPECT_EQ(done["page_count"], c.pages);
        fs::path pdf = done["files"][0].get<std::string>();
        // Both sides are made canonical because a symbolic link in the temporary path would make
        // equal folders differ as text.
        EXPECT_EQ(fs::canonical(pdf.parent_path()), fs::canonical(temp_dir()));

        std::string info = run_tool({"pdfinfo", pdf.string()});
        // The newline in the pattern ties the number to the end of its line; without it a count of
        // 1 would also match "Pages: 10".
        EXPECT_TRUE(std::regex_search(info, std::regex(fmt::format("Pages: +{}\n", c.pages))))
            << info;
        // The virtual scanner's area is 80 x 100 mm: the page keeps that size at any resolution.
        std::smatch size;
        ASSERT_TRUE(std::regex_search(info, size, std::regex("Page size: +([0-9.]+) x ([0-9.]+)")));
        // Millimetres become points by way of inches: 80 / 25.4 * 72 is about 226.8 and 100 / 25.4
        // * 72 about 283.5. The tolerance leaves room for rounding to whole pixels, since one
        // pixel at 75 dpi is already 0.96 points.
        EXPECT_NEAR(std::stod(size[1]), 80 / 25.4 * 72, 1.5) << info;
        EXPECT_NEAR(std::stod(size[2]), 100 / 25.4 * 72, 1.5) << info;
        // `-f 1 -l 1` limits the listing to the first page, whose colour column must show what the
        // requested mode asked for.
        std::string images = run_tool({"pdfimages", "-list", "-f", "1", "-l", "1", pdf.string()});
        EXPECT_NE(images.find(c.colour), std::string::npos) << images;
    }
}

}  // namespace
}  // namespace quorvel::testing
