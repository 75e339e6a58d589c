// Scanners through SANE. Each operation opens its own SANE session (sane_init ... sane_exit), so
// a scanner plugged in while the sidecar runs shows up at the next detection. The scan service
// never overlaps two operations; only cancel() comes from another thread.
#include <sane/sane.h>
#include <sane/saneopts.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "logging/sidecar_log.h"
#include "scan/scanner.h"
#include "util/text.h"

namespace quorvel::fax_sidecar {

namespace {

constexpr std::string_view kTarget = "fax_sidecar::scan";
// Resolutions offered when a device accepts a whole range; a fax gains nothing above 600.
constexpr int kStandardDpi[] = {75, 100, 150, 200, 300, 400, 600};
// Backends that reach many makes of scanner through a common protocol; when a device also shows
// up through its maker's own backend, that one is the better driver.
constexpr std::string_view kGenericBackends[] = {"escl", "airscan", "net", "v4l", "pnm", "test"};
// Added to a feeder's source number to mean the same feeder with its two-sided switch on. Source 2
// becomes 102, and `apply_source` subtracts the offset again.
constexpr int kDuplexSourceOffset = 100;

std::string status_text(SANE_Status st) {
    return sane_strstatus(st);
}

// Ties sane_exit to scope, so every early return ends the session. It is called only if sane_init
// succeeded, and copying is forbidden because a second destructor would end the session twice.
// Handles must be closed before the object goes out of scope.
class SaneSession {
  public:
    SaneSession() {
        SANE_Int version = 0;
        status_ = sane_init(&version, nullptr);
    }
    ~SaneSession() {
        if (status_ == SANE_STATUS_GOOD) sane_exit();
    }
    SaneSession(const SaneSession&) = delete;
    SaneSession& operator=(const SaneSession&) = delete;
    SANE_Status status() const { return status_; }

  private:
    SANE_Status status_;
};

// An option's number and its descriptor. The descriptor belongs to the backend and is valid only
// while the device is open, so an Option must not outlive its handle.
struct Option {
    SANE_Int index = -1;
    const SANE_Option_Descriptor* desc = nullptr;
};

std::optional<Option> find_option(SANE_Handle h, std::string_view name) {
    // Option 0 holds the number of options, so the search starts at 1 and ends at the first null
    // descriptor. Inactive options are passed over, as the device does not accept them in its
    // present state.
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(h, i);
        if (d == nullptr) return std::nullopt;
        if (d->name != nullptr && name == d->name && SANE_OPTION_IS_ACTIVE(d->cap)) {
            return Option{i, d};
        }
    }
}

// The values a string option allows, from a list that ends in a null pointer. An option of another
// type or without such a list gives an empty result, which callers treat as no choice.
std::vector<std::string> string_list(const Option& o) {
    std::vector<std::string> out;
    if (o.desc->type != SANE_TYPE_STRING ||
        o.desc->constraint_type != SANE_CONSTRAINT_STRING_LIST) {
        return out;
    }
    for (const SANE_String_Const* s = o.desc->constraint.string_list; *s != nullptr; ++s) {
        out.emplace_back(*s);
    }
    return out;
}

bool set_string(SANE_Handle h, const Option& o, const std::string& value) {
    if (!SANE_OPTION_IS_SETTABLE(o.desc->cap)) return false;
    // The buffer has the option's full size even for a short value, because a backend may read or
    // write back that many bytes. For "ADF" and an option size of 32 it is 32 bytes, zero-filled,
    // not 4.
    std::vector<char> buf(std::max<size_t>(static_cast<size_t>(o.desc->size), value.size() + 1));
    std::memcpy(buf.data(), value.c_str(), value.size() + 1);
    SANE_Status st = sane_control_option(h, o.index, SANE_ACTION_SET_VALUE, buf.data(), nullptr);
    if (st != SANE_STATUS_GOOD) {
        slog::warn(kTarget, "cannot set {} to {}: {}", o.desc->name, value, status_text(st));
    }
    return st == SANE_STATUS_GOOD;
}

// SANE_TYPE_FIXED words carry 16 fraction bits, so 300 dpi arrives as 19660800 (300 x 65536);
// integer options hold the number itself.
double to_number(const Option& o, SANE_Word w) {
    return o.desc->type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : static_cast<double>(w);
}

SANE_Word from_number(const Option& o, double v) {
    return o.desc->type == SANE_TYPE_FIXED ? SANE_FIX(v) : static_cast<SANE_Word>(std::lround(v));
}

// The mode's kind by its SANE name; drivers name them freely ("Lineart", "Binary", "Gray",
// "Grayscale", "Color", "24bit Color").
std::vector<ScanMode> modes_of(const std::vector<std::string>& names) {
    // The result has one entry for each name, in the same order. `apply_mode` relies on this when
    // it uses a mode's position to find the name to send.
    std::vector<ScanMode> out;
    auto taken = [&out](int v) {
        return std::any_of(out.begin(), out.end(), [v](const ScanMode& m) { return m.value == v; });
    };
    for (size_t i = 0; i < names.size(); ++i) {
        std::string n = ascii_lower(names[i]);
        // The fallback for a name that matches no known kind, such as "Halftone": it keeps the
        // driver's own name and gets a value made from its position.
        ScanMode m{kOtherModeBase + static_cast<int>(i), names[i]};
        if (n.find("lineart") != std::string::npos || n.find("binary") != std::string::npos ||
            n.find("black") != std::string::npos || n.find("mono") != std::string::npos) {
            m = {kModeBlackWhite, "Black & White"};
        } else if (n.find("gray") != std::string::npos || n.find("grey") != std::string::npos) {
            m = {kModeGray, "Grayscale"};
        } else if (n.find("color") != std::string::npos || n.find("colour") != std::string::npos) {
            m = {kModeColor, "Color"};
        }
        // Each value must select one mode. With "Gray" and "True Gray", the first becomes
        // Grayscale and the second, at index 1, goes back to its own name and kOtherModeBase + 1.
        if (taken(m.value)) m = {kOtherModeBase + static_cast<int>(i), names[i]};
        out.push_back(m);
    }
    return out;
}

std::string source_kind(const std::string& name) {
    std::string n = ascii_lower(name);
    // Duplex is tested first because a name like "ADF Duplex" also contains "adf" and would
    // otherwise count as a one-sided feeder.
    if (n.find("duplex") != std::string::npos) return "duplex";
    if (n.find("adf") != std::string::npos || n.find("feeder") != std::string::npos) return "adf";
    if (n.find("flatbed") != std::string::npos || n.find("glass") != std::string::npos ||
        n.find("platen") != std::string::npos) {
        return "flatbed";
    }
    return "other";
}

// A separate switch for two-sided feeding, for drivers that keep it apart from the source.
bool has_duplex_switch(SANE_Handle h) {
    // Where "adf-mode" exists, its list alone decides and "duplex" is not consulted.
    // `set_duplex_switch` looks in the same order, so what is offered here is what gets set there.
    if (auto o = find_option(h, "adf-mode")) {
        auto values = string_list(*o);
        return std::find(values.begin(), values.end(), "Duplex") != values.end();
    }
    auto o = find_option(h, "duplex");
    return o && o->desc->type == SANE_TYPE_BOOL;
}

void set_duplex_switch(SANE_Handle h) {
    if (auto o = find_option(h, "adf-mode")) {
        set_string(h, *o, "Duplex");
        return;
    }
    if (auto o = find_option(h, "duplex"); o && o->desc->type == SANE_TYPE_BOOL) {
        SANE_Bool on = SANE_TRUE;
        sane_control_option(h, o->index, SANE_ACTION_SET_VALUE, &on, nullptr);
    }
}

// Lists the sources with numbers that `apply_source` understands: the position in the driver's
// list plus one. For "Flatbed" and "ADF" with a separate two-sided switch the result is 1, 2 and
// an added 102, "ADF (Duplex)". A device without a source option gives an empty list.
std::vector<ScanSource> sources_of(SANE_Handle h) {
    std::vector<ScanSource> out;
    auto o = find_option(h, SANE_NAME_SCAN_SOURCE);
    if (!o) return out;
    auto names = string_list(*o);
    for (size_t i = 0; i < names.size(); ++i) {
        out.push_back({static_cast<int>(i) + 1, names[i], source_kind(names[i])});
    }
    bool duplex = std::any_of(out.begin(), out.end(),
                              [](const ScanSource& s) { return s.source == "duplex"; });
    // The extra entry is made only if no source is two-sided by itself, and only for the first
    // feeder. The loop runs over `names`, whose positions still match `out` while an entry is
    // added at its end.
    if (!duplex && has_duplex_switch(h)) {
        for (size_t i = 0; i < names.size(); ++i) {
            if (out[i].source != "adf") continue;
            out.push_back({out[i].value + kDuplexSourceOffset, names[i] + " (Duplex)", "duplex"});
            break;
        }
    }
    return out;
}

std::vector<int> resolutions_of(const Option& o) {
    std::vector<int> out;
    if (o.desc->type != SANE_TYPE_INT && o.desc->type != SANE_TYPE_FIXED) return out;
    if (o.desc->constraint_type == SANE_CONSTRAINT_WORD_LIST) {
        const SANE_Word* list = o.desc->constraint.word_list;
        std::vector<int> all;
        // The first word of a SANE word list is its length, so the values run from 1 to list[0].
        for (SANE_Word i = 1; i <= list[0]; ++i) {
            all.push_back(static_cast<int>(std::lround(to_number(o, list[i]))));
        }
        for (int v : all) {
            if (v >= kStandardDpi[0] && v <= 600) out.push_back(v);
        }
        // A list with nothing from 75 to 600 is offered whole. So 50, 100, 300 and 1200 become 100
        // and 300, but 1200 and 2400 are both kept.
        if (out.empty()) out = all;
    } else if (o.desc->constraint_type == SANE_CONSTRAINT_RANGE) {
        double lo = to_number(o, o.desc->constraint.range->min);
        double hi = to_number(o, o.desc->constraint.range->max);
        // Of a range, only the standard values inside it are offered: 100 to 300 gives 100, 150,
        // 200 and 300. If none fits, as in 620 to 1200, the lower end is the single choice.
        for (int v : kStandardDpi) {
            if (v >= lo && v <= hi) out.push_back(v);
        }
        if (out.empty()) out.push_back(static_cast<int>(std::lround(lo)));
    }
    // Drivers may list values in any order, and rounding fixed-point values can make two equal;
    // std::unique drops only neighbours, so the sort comes first.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Sets the resolution nearest to `dpi` the device takes and returns the one it uses.
double apply_resolution(SANE_Handle h, int dpi) {
    auto o = find_option(h, SANE_NAME_SCAN_RESOLUTION);
    // A resolution given per axis (an array) is left to the device.
    if (!o || (o->desc->type != SANE_TYPE_INT && o->desc->type != SANE_TYPE_FIXED) ||
        o->desc->size != static_cast<SANE_Int>(sizeof(SANE_Word))) {
        return dpi;
    }
    double want = dpi;
    if (o->desc->constraint_type == SANE_CONSTRAINT_WORD_LIST) {
        const SANE_Word* list = o->desc->constraint.word_list;
        double best = want;
        for (SANE_Word i = 1; i <= list[0]; ++i) {
            double v = to_number(*o, list[i]);
            // The first value is taken whatever its distance, so the result comes from the list
            // and not from the request. On a tie the earlier one stays: 150 asked of 100 and 200
            // gives 100.
            if (i == 1 || std::fabs(v - want) < std::fabs(best - want)) best = v;
        }
        want = best;
    } else if (o->desc->constraint_type == SANE_CONSTRAINT_RANGE) {
        want = std::clamp(want, to_number(*o, o->desc->constraint.range->min),
                          to_number(*o, o->desc->constraint.range->max));
    }
    if (SANE_OPTION_IS_SETTABLE(o->desc->cap)) {
        SANE_Word w = from_number(*o, want);
        // A refused value is only logged. The scan goes on at the resolution the device has, which
        // the query below finds out.
        SANE_Status st = sane_control_option(h, o->index, SANE_ACTION_SET_VALUE, &w, nullptr);
        if (st != SANE_STATUS_GOOD) {
            slog::warn(kTarget, "cannot set the resolution to {}: {}", want, status_text(st));
        }
    }
    // Asked back because the device may have rounded the value. `scan_pages` stores the answer as
    // the page's dpi, so a wrong one would give the page a wrong physical size. The wanted value
    // is used only when the device gives no positive answer.
    SANE_Word used = 0;
    if (sane_control_option(h, o->index, SANE_ACTION_GET_VALUE, &used, nullptr) ==
            SANE_STATUS_GOOD &&
        to_number(*o, used) > 0) {
        return to_number(*o, used);
    }
    return want;
}

// The source to feed from; true when more than one page may come.
bool apply_source(SANE_Handle h, const ScanRequest& r) {
    auto o = find_option(h, SANE_NAME_SCAN_SOURCE);
    // Without a source option the scan is treated as one page long.
    if (!o) return false;
    auto names = string_list(*o);
    std::optional<size_t> pick;
    bool duplex_switch = false;
    int v = r.select_val;
    // A source number from `sources_of` comes first, and `r.source` is looked at only when the
    // number fits no entry. Number 2 picks index 1; 102 picks index 1 as well and asks for the
    // two-sided switch.
    if (v >= 1 && v <= static_cast<int>(names.size())) {
        pick = static_cast<size_t>(v - 1);
    } else if (v > kDuplexSourceOffset &&
               v - kDuplexSourceOffset <= static_cast<int>(names.size())) {
        pick = static_cast<size_t>(v - kDuplexSourceOffset - 1);
        duplex_switch = true;
    } else if (r.source != "auto" && !r.source.empty()) {
        // For a two-sided scan a source that is duplex by itself is preferred; the second loop
        // falls back to a plain feeder, whose switch is set further down.
        std::string want = r.duplex ? "duplex" : r.source;
        for (size_t i = 0; i < names.size() && !pick; ++i) {
            if (source_kind(names[i]) == want) pick = i;
        }
        for (size_t i = 0; i < names.size() && !pick && r.duplex; ++i) {
            if (source_kind(names[i]) == "adf") pick = i;
        }
    }
    // With nothing picked, the source the device already has stays in use.
    if (pick) set_string(h, *o, names[*pick]);
    std::string kind;
    {
        // Read back: the device may have kept its own choice.
        std::vector<char> buf(static_cast<size_t>(std::max<SANE_Int>(o->desc->size, 1)) + 1, 0);
        if (sane_control_option(h, o->index, SANE_ACTION_GET_VALUE, buf.data(), nullptr) ==
            SANE_STATUS_GOOD) {
            kind = source_kind(buf.data());
        }
    }
    // The switch is used only on a plain feeder; a source of kind "duplex" needs none, and on a
    // flatbed the request for two sides has no effect.
    if ((duplex_switch || r.duplex) && kind == "adf") set_duplex_switch(h);
    return kind == "adf" || kind == "duplex";
}

void apply_mode(SANE_Handle h, int mode) {
    // Mode 0 keeps the device's own setting, as does a value that matches none of its modes.
    if (mode == 0) return;
    auto o = find_option(h, SANE_NAME_SCAN_MODE);
    if (!o) return;
    auto names = string_list(*o);
    auto modes = modes_of(names);
    for (size_t i = 0; i < modes.size(); ++i) {
        if (modes[i].value == mode) {
            set_string(h, *o, names[i]);
            return;
        }
    }
}

// One sample of a line, scaled to 8 bits. Depth 1 is SANE's line art: a set bit is black.
unsigned char sample_at(const unsigned char* line, int depth, size_t i) {
    switch (depth) {
        case 1:
            // The leftmost pixel is the highest bit: pixel 10 is in byte 1, at bit 5 (7 - 10 % 8).
            return ((line[i / 8] >> (7 - i % 8)) & 1) ? 0 : 255;
        case 16: {
            std::uint16_t s;
            // Copied rather than read through a cast pointer, as the address may not be aligned.
            // The shift keeps the high byte, so 0xABCD becomes 0xAB.
            std::memcpy(&s, line + 2 * i, 2);  // host byte order
            return static_cast<unsigned char>(s >> 8);
        }
        default:
            return line[i];
    }
}

// Lays one frame's bytes into `page`. A three-pass scanner sends red, green and blue as separate
// frames; each fills its own channel.
tl::expected<void, std::string> decode_frame(const std::vector<unsigned char>& raw,
                                             const SANE_Parameters& p, ScannedPage& page) {
    if (p.depth != 1 && p.depth != 8 && p.depth != 16) {
        return tl::unexpected(
            fmt::format("the scanner sent {}-bit samples, which Quorvel cannot "
                        "read",
                        p.depth));
    }
    if (p.bytes_per_line <= 0 || p.pixels_per_line <= 0) {
        return tl::unexpected(std::string("the scanner sent an empty page"));
    }
    // A line may be padded, so rows are found by bytes_per_line and not by the pixel count.
    const size_t bpl = static_cast<size_t>(p.bytes_per_line);
    // The division drops an incomplete last line: 10050 bytes at 100 a line make 100 lines.
    int lines = static_cast<int>(raw.size() / bpl);  // hand scanners do not know it beforehand
    if (p.lines > 0) lines = std::min(lines, p.lines);
    const int channels = p.format == SANE_FRAME_GRAY ? 1 : 3;
    int channel = -1;  // all of them
    if (p.format == SANE_FRAME_RED) channel = 0;
    if (p.format == SANE_FRAME_GREEN) channel = 1;
    if (p.format == SANE_FRAME_BLUE) channel = 2;
    // The first frame fixes the page's size and channel count. Samples start at 255, so whatever a
    // later, shorter frame does not deliver keeps full brightness in its channel.
    if (page.samples.empty()) {
        page.width = p.pixels_per_line;
        page.height = lines;
        page.channels = channels;
        page.samples.assign(static_cast<size_t>(page.width) * lines * channels, 255);
    }
    // The loop below writes by the page's width and channel count, so a later frame that differs
    // would put its samples in the wrong places.
    if (page.width != p.pixels_per_line || page.channels != channels) {
        return tl::unexpected(std::string("the scanner changed the page format while scanning"));
    }
    // A later frame may have more lines than the first; those beyond the page's height are
    // dropped, as there is no room for them in `samples`.
    const int rows = std::min(lines, page.height);
    for (int y = 0; y < rows; ++y) {
        const unsigned char* line = raw.data() + static_cast<size_t>(y) * bpl;
        unsigned char* out = page.samples.data() + static_cast<size_t>(y) * page.width * channels;
        for (int x = 0; x < page.width; ++x) {
            if (channel < 0) {
                for (int c = 0; c < channels; ++c) {
                    out[x * channels + c] =
                        sample_at(line, p.depth, static_cast<size_t>(x) * channels + c);
                }
            } else {
                // A single-colour frame has one sample for each pixel, while the page has three.
                // Green (channel 1) of pixel 4 goes to offset 13 in the row.
                out[x * 3 + channel] = sample_at(line, p.depth, static_cast<size_t>(x));
            }
        }
    }
    return {};
}

class SaneScanner final : public Scanner {
  public:
    tl::expected<std::vector<ScannerDevice>, std::string> devices() override {
        SaneSession session;
        if (session.status() != SANE_STATUS_GOOD) return unavailable(session.status());
        const SANE_Device** list = nullptr;
        // SANE_FALSE asks for network scanners as well as local ones. The list belongs to SANE and
        // ends with the session, so its strings are copied below.
        SANE_Status st = sane_get_devices(&list, SANE_FALSE);
        if (st != SANE_STATUS_GOOD) {
            return tl::unexpected(fmt::format("Scanner detection failed: {}", status_text(st)));
        }
        std::vector<ScannerDevice> out;
        std::map<std::string, int> per_model;
        std::vector<std::string> models;
        for (const SANE_Device** d = list; *d != nullptr; ++d) {
            std::string name = (*d)->name;
            // A SANE device name starts with its backend and a colon, so "escl:..." gives "escl".
            // A name without a colon is taken whole.
            std::string backend = name.substr(0, name.find(':'));
            std::string model = fmt::format("{} {}", (*d)->vendor, (*d)->model);
            out.push_back({name, fmt::format("{} ({})", model, backend), false});
            models.push_back(ascii_lower(model));
            // Models are counted in lower case, so backends that spell the same vendor and model
            // with different capitals still meet in one entry.
            ++per_model[models.back()];
        }
        for (size_t i = 0; i < out.size(); ++i) {
            std::string backend = out[i].name.substr(0, out[i].name.find(':'));
            bool generic = std::find(std::begin(kGenericBackends), std::end(kGenericBackends),
                                     backend) != std::end(kGenericBackends);
            // Only a scanner seen more than once gets a recommendation, and only its entries from
            // a backend outside the generic list. A scanner with a single entry has nothing to be
            // preferred over.
            out[i].recommended = per_model[models[i]] > 1 && !generic;
        }
        // A stable sort moves the recommended entries to the front and otherwise keeps the order
        // SANE gave.
        std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
            return a.recommended && !b.recommended;
        });
        return out;
    }

    tl::expected<ScannerCapabilities, std::string> capabilities(const std::string& name) override {
        SaneSession session;
        if (session.status() != SANE_STATUS_GOOD) return unavailable(session.status());
        SANE_Handle h = nullptr;
        SANE_Status st = sane_open(name.c_str(), &h);
        if (st != SANE_STATUS_GOOD) return cannot_open(st);
        ScannerCapabilities caps;
        if (auto o = find_option(h, SANE_NAME_SCAN_RESOLUTION))
            caps.dpi_options = resolutions_of(*o);
        if (auto o = find_option(h, SANE_NAME_SCAN_MODE)) caps.modes = modes_of(string_list(*o));
        caps.sources = sources_of(h);
        // Closed before the session ends. The descriptors go with the handle, and `caps` holds
        // copies of what was read from them.
        sane_close(h);
        return caps;
    }

    tl::expected<int, std::string> scan(const ScanRequest& r, const ScanCallbacks& cb) override {
        auto pages = scan_device(r, cb);
        // Cleared only afterwards, so a cancel that comes before the scan starts still counts.
        cancelled_ = false;
        return pages;
    }

    void cancel() override {
        // The flag is set before the handle is looked at. If the scan has not yet published its
        // handle, there is nothing to cancel here, and the check before the next sane_start sees
        // the flag instead.
        cancelled_ = true;
        std::lock_guard guard(active_lock_);
        if (active_ != nullptr) sane_cancel(active_);
    }

  private:
    tl::expected<int, std::string> scan_device(const ScanRequest& r, const ScanCallbacks& cb) {
        if (cancelled_) return tl::unexpected(std::string("Scanning was cancelled."));
        SaneSession session;
        if (session.status() != SANE_STATUS_GOOD) return unavailable(session.status());
        SANE_Handle h = nullptr;
        SANE_Status st = sane_open(r.scanner_name.c_str(), &h);
        if (st != SANE_STATUS_GOOD) return cannot_open(st);
        {
            // From here `cancel` can reach the device, also while a read is waiting for data.
            std::lock_guard guard(active_lock_);
            active_ = h;
        }
        auto pages = scan_pages(h, r, cb);
        {
            // Withdrawn under the lock before the handle is closed: `cancel` calls sane_cancel
            // while holding that lock, so it cannot be using a handle that is being closed.
            std::lock_guard guard(active_lock_);
            active_ = nullptr;
        }
        // SANE wants this call after a scan that ended normally too; it ends the operation, which
        // for a feeder spans all its pages.
        sane_cancel(h);
        sane_close(h);
        return pages;
    }

    static tl::unexpected<std::string> unavailable(SANE_Status st) {
        return tl::unexpected(fmt::format("Scanning is not available: {}", status_text(st)));
    }
    static tl::unexpected<std::string> cannot_open(SANE_Status st) {
        return tl::unexpected(fmt::format("Could not connect to the scanner: {}", status_text(st)));
    }

    tl::expected<int, std::string> scan_pages(SANE_Handle h, const ScanRequest& r,
                                              const ScanCallbacks& cb) {
        // In SANE, setting one option may change others. The resolution therefore comes last, and
        // the value read back is the one that holds for the scan.
        apply_mode(h, r.mode);
        const bool feeder = apply_source(h, r);
        const double dpi = apply_resolution(h, r.dpi);
        int done = 0;
        for (int page = 1;; ++page) {
            ScannedPage scanned;
            scanned.dpi = dpi;
            // One turn for each frame. Most scanners send a page in a single frame; a three-pass
            // one needs a sane_start for each colour, and `last_frame` tells when the page is
            // complete.
            for (bool first_frame = true;; first_frame = false) {
                if (cancelled_) return tl::unexpected(std::string("Scanning was cancelled."));
                SANE_Status st = sane_start(h);
                // An empty feeder is the normal end once a page has been scanned. On page 1, or
                // between the frames of a page, it is an error and goes to `failed`.
                if (st == SANE_STATUS_NO_DOCS && first_frame && page > 1) return done;
                if (st != SANE_STATUS_GOOD) return failed(st, page);
                if (first_frame) cb.page_started(page);
                SANE_Parameters params{};
                // Asked after sane_start, since before it SANE gives only an estimate of the
                // frame's size.
                st = sane_get_parameters(h, &params);
                if (st != SANE_STATUS_GOOD) return failed(st, page);
                std::vector<unsigned char> raw;
                if (auto read = read_frame(h, raw, cb.activity); !read)
                    return tl::unexpected(read.error());
                if (auto ok = decode_frame(raw, params, scanned); !ok)
                    return tl::unexpected(ok.error());
                if (params.last_frame) break;
            }
            // If the receiver of the page reports an error, the scan stops there; pages handed
            // over earlier stay with it.
            if (auto ok = cb.page_done(std::move(scanned)); !ok) return tl::unexpected(ok.error());
            done = page;
            // A flatbed would scan the same sheet again, so only a feeder goes on to another page.
            if (!feeder) return done;
        }
    }

    tl::expected<void, std::string> read_frame(SANE_Handle h, std::vector<unsigned char>& raw,
                                               const std::function<void()>& activity) {
        unsigned char buf[65536];
        for (;;) {
            SANE_Int len = 0;
            SANE_Status st = sane_read(h, buf, sizeof buf, &len);
            // End of data closes one frame, not the page or the scan; `scan_pages` decides what
            // follows.
            if (st == SANE_STATUS_EOF) return {};
            if (st != SANE_STATUS_GOOD) return tl::unexpected(failed(st, 0).value());
            raw.insert(raw.end(), buf, buf + len);
            // A read may succeed with no bytes, which does not count as activity.
            if (len > 0) activity();
        }
    }

    tl::unexpected<std::string> failed(SANE_Status st, int page) const {
        // Checked first, because a cancelled device may report some other error; the flag makes it
        // read as a cancel all the same.
        if (st == SANE_STATUS_CANCELLED || cancelled_) {
            return tl::unexpected(std::string("Scanning was cancelled."));
        }
        if (st == SANE_STATUS_NO_DOCS && page <= 1) {
            return tl::unexpected(
                std::string("The document feeder is empty. Load the pages and scan again."));
        }
        return tl::unexpected(fmt::format("The scanner reported an error: {}", status_text(st)));
    }

    // Atomic because `cancel` sets it from another thread while the scan reads it without taking
    // the lock.
    std::atomic<bool> cancelled_{false};
    std::mutex active_lock_;
    // The handle of the scan in progress, null otherwise; read and written only under
    // `active_lock_`.
    SANE_Handle active_ = nullptr;
};

}  // namespace

std::unique_ptr<Scanner> Scanner::create_sane() {
    return std::make_unique<SaneScanner>();
}

}  // namespace quorvel::fax_sidecar
