#pragma once
// A scanner as the scan service sees it: detection, what a device offers, and one scan that hands
// its pages over as they arrive. SANE drives real devices (sane_scanner.cpp); tests use a fake.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace quorvel::fax_sidecar {

struct ScannerDevice {
    std::string name;   // what the page sends back to pick this device
    std::string label;  // what the user reads
    bool recommended = false;
};

// Colour modes carry fixed values the page knows (4 black and white, 2 grayscale, 1 colour);
// anything else a device offers gets a value of its own from kOtherModeBase up.
inline constexpr int kModeColor = 1;
inline constexpr int kModeGray = 2;
inline constexpr int kModeBlackWhite = 4;
inline constexpr int kOtherModeBase = 16;

struct ScanMode {
    int value = 0;
    std::string label;
};

// `value` picks the source again in a scan; `source` is its kind: "flatbed", "adf", "duplex" or
// "other".
struct ScanSource {
    int value = 0;
    std::string label;
    std::string source;
};

struct ScannerCapabilities {
    std::vector<int> dpi_options;
    std::vector<ScanMode> modes;
    std::vector<ScanSource> sources;
};

struct ScanRequest {
    std::string scanner_name;
    int dpi = 300;
    std::string source = "auto";  // a source kind, or "auto": the device's own choice
    bool duplex = false;
    int mode = 0;        // a ScanMode value; 0 leaves the device's default
    int select_val = 0;  // a ScanSource value; 0 falls back to `source`
};

// One page: 8-bit samples, 1 (gray) or 3 (RGB) per pixel, rows from the top.
struct ScannedPage {
    int width = 0;
    int height = 0;
    int channels = 1;
    double dpi = 300;
    std::vector<unsigned char> samples;
};

struct ScanCallbacks {
    std::function<void(int page)> page_started;  // page numbers from 1
    // Takes a finished page; an error stops the scan with that error.
    std::function<tl::expected<void, std::string>(ScannedPage&& page)> page_done;
    // Data arrived from the device: the scan is alive.
    std::function<void()> activity;
};

class Scanner {
  public:
    virtual ~Scanner() = default;

    virtual tl::expected<std::vector<ScannerDevice>, std::string> devices() = 0;
    virtual tl::expected<ScannerCapabilities, std::string> capabilities(
        const std::string& name) = 0;
    // Scans until the source runs out of paper (a flatbed gives one page); the page count, or a
    // text the user can read. Calls are never made at the same time.
    virtual tl::expected<int, std::string> scan(const ScanRequest& request,
                                                const ScanCallbacks& callbacks) = 0;
    // From any thread: a running scan stops soon and ends with an error.
    virtual void cancel() = 0;

    static std::unique_ptr<Scanner> create_sane();
};

}  // namespace quorvel::fax_sidecar
