// Scanning: detection, a scanner's capabilities, the remembered scanner, and starting a scan
// (its outcome arrives as events).
#include "methods/method_table.h"
#include "methods/params.h"
#include "scan/scan_service.h"
#include "server/method_context.h"
#include "settings/scanner_preference.h"

namespace quorvel::fax_sidecar {

namespace {

constexpr std::string_view kNoScanning = "scanning is not available";

// Adapts a handler that wants a ScanService reference to the table's signature. The null check
// runs on each call, not at registration, so handlers wrapped here may use the service without
// testing it.
template <class F>
MethodHandler with_scanning(F f) {
    return [f](MethodContext& ctx, const Json& p) -> MethodResult {
        if (ctx.scanning == nullptr) return fail("{}", kNoScanning);
        return f(ctx, *ctx.scanning, p);
    };
}

// Accepts 0 to 100000 inclusive; the range is checked on the 64-bit value, before the cast to int
// could cut it. The fallback applies only to an absent or null key, so an explicit 0 is returned
// as 0.
tl::expected<int, MethodError> int_param(const Json& p, std::string_view key, int fallback) {
    auto v = params::optional_int(p, key);
    if (!v) return tl::unexpected(v.error());
    if (!*v) return fallback;
    if (**v < 0 || **v > 100000) return fail("parameter {} is out of range", key);
    return static_cast<int>(**v);
}

MethodResult scan(MethodContext&, ScanService& s, const Json& p) {
    ScanRequest r;
    auto name = params::required_text(p, "scanner_name");
    if (!name) return tl::unexpected(name.error());
    r.scanner_name = *name;
    auto source = params::optional_text(p, "source");
    if (!source) return tl::unexpected(source.error());
    // An empty text is treated like an absent one and leaves the default source of ScanRequest in
    // place.
    if (*source && !(*source)->empty()) r.source = **source;
    // required_bool() reports an absent or null key as missing, so it is asked only when a value
    // is there. Otherwise duplex keeps its default.
    if (auto it = p.find("duplex"); it != p.end() && !it->is_null()) {
        auto duplex = params::required_bool(p, "duplex");
        if (!duplex) return tl::unexpected(duplex.error());
        r.duplex = *duplex;
    }
    auto dpi = int_param(p, "dpi", 300);
    auto mode = int_param(p, "mode", 0);
    auto select = int_param(p, "select_val", 0);
    // Each result must be checked before it is dereferenced below. With several bad values, the
    // first in the order dpi, mode, select_val is reported.
    for (auto* v : {&dpi, &mode, &select}) {
        if (!*v) return tl::unexpected(v->error());
    }
    // int_param() lets an explicit 0 through, so 0 is mapped here to the same 300 as an absent
    // dpi.
    r.dpi = *dpi > 0 ? *dpi : 300;
    r.mode = *mode;
    r.select_val = *select;
    if (auto started = s.start(r); !started) return fail("{}", started.error());
    return Json{{"ok", true}, {"scanning", true}};
}

MethodResult save_scanner_preference(MethodContext& ctx, ScanService&, const Json& p) {
    auto name = params::required_text(p, "scanner_name");
    if (!name) return tl::unexpected(name.error());
    ScannerPreference pref{*name, {}, {}, {}};
    // Pairs each key with the field it fills, so one loop serves all three. An absent or null key
    // stores an empty optional and not the defaults that scan() uses, so "not chosen" stays
    // distinct from 300 or 0.
    for (auto [key, slot] : {std::pair{"dpi", &pref.dpi}, std::pair{"mode", &pref.mode},
                             std::pair{"select_val", &pref.select_val}}) {
        auto v = params::optional_int(p, key);
        if (!v) return tl::unexpected(v.error());
        *slot = *v;
    }
    if (auto saved = ctx.scanner_preference->save(pref); !saved) {
        return fail("cannot save the scanner choice: {}", saved.error());
    }
    return Json{{"ok", true}};
}

}  // namespace

void add_scan_methods(MethodRegistry& table) {
    table.add("list_scanners", with_scanning([](MethodContext&, ScanService& s, const Json&) {
                  return MethodResult(s.list_scanners());
              }));
    table.add("get_scanner_capabilities",
              with_scanning([](MethodContext&, ScanService& s, const Json& p) -> MethodResult {
                  auto name = params::required_text(p, "scanner_name");
                  if (!name) return tl::unexpected(name.error());
                  return s.capabilities(*name);
              }));
    // Registered as a writer under "scanner" because it changes the stored preference; the other
    // methods here do not write it.
    table.add_writer("scanner", "save_scanner_preference", with_scanning(save_scanner_preference));
    table.add("scan", with_scanning(scan));
}

}  // namespace quorvel::fax_sidecar
