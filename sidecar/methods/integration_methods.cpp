// The pharmacy-system integrations: Computer-Rx through its WinRx folder, LibertyRx through the
// local listener, and the page's helpers for setting them up.
#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "integrations/computer_rx_watcher.h"
#include "integrations/liberty_listener.h"
#include "integrations/winrx_folder.h"
#include "logging/sidecar_log.h"
#include "methods/method_table.h"
#include "methods/params.h"
#include "send/send_service.h"
#include "server/core_client.h"
#include "server/method_context.h"
#include "settings/sidecar_config.h"
#include "system/firewall.h"

namespace quorvel::fax_sidecar {

namespace {

constexpr std::string_view kTarget = "fax_sidecar::integrations";
// Caps the job list that liberty_get_status returns, so the answer stays small however many jobs
// there are.
constexpr size_t kStatusJobs = 20;
// Inside the page's own 30 seconds for the call.
constexpr auto kVendorAuthTimeout = std::chrono::seconds(25);

// The configured winrx_path and the default roots go into one search, and each folder it yields is
// listed with its own confirmed flag. found only says that the list is not empty, so it can be
// true while no candidate is confirmed.
MethodResult detect_winrx_path(MethodContext& ctx, const Json&) {
    Json candidates = Json::array();
    for (const auto& c :
         find_winrx_folders(ctx.config->settings().winrx_path, default_winrx_roots())) {
        candidates.push_back(Json{{"path", c.path.string()}, {"confirmed", c.confirmed}});
    }
    return Json{{"found", !candidates.empty()}, {"candidates", candidates}};
}

// The servers are the addresses known_senders() has on record, so found stays false until there is
// at least one. No name is looked up: hostname repeats the IP.
MethodResult detect_liberty_server(MethodContext& ctx, const Json&) {
    Json servers = Json::array();
    if (ctx.liberty_requests != nullptr) {
        for (const auto& ip : ctx.liberty_requests->known_senders()) {
            servers.push_back(Json{{"hostname", ip}, {"ip", ip}});
        }
    }
    return Json{{"found", !servers.empty()}, {"servers", servers}};
}

FirewallDeps firewall_deps(const MethodContext& ctx) {
    FirewallDeps deps;
    if (const char* conf = std::getenv("FAX_SIDECAR_UFW_CONF"); ctx.test_hooks && conf) {
        deps.ufw_conf = conf;
    }
    // Stand-ins for the administrators' folders, so tests need no programs installed there.
    if (const char* dirs = std::getenv("FAX_SIDECAR_ADMIN_DIRS"); ctx.test_hooks && dirs) {
        deps.locate = [admin = std::filesystem::path(dirs)](std::string_view name) {
            const char* path = std::getenv("PATH");
            return find_program(name, {admin}, path != nullptr ? path : "");
        };
    }
    return deps;
}

// Rule is a template argument, so each firewall operation becomes a plain handler the table can
// hold while both share the port handling. An absent or null port falls back to the configured
// libertyrx_port; a port of the wrong type ends the call before Rule runs.
template <Json (*Rule)(const FirewallDeps&, std::int64_t)>
MethodResult firewall_rule(MethodContext& ctx, const Json& p) {
    auto port = params::optional_int(p, "port");
    if (!port) return tl::unexpected(port.error());
    return Rule(firewall_deps(ctx), port->value_or(ctx.config->settings().libertyrx_port));
}

// Folds the job statuses into fewer states: three different failures all become "error". Any
// status not named here passes through unchanged, so a new one reaches the page under its own
// name.
std::string job_state(const std::string& status) {
    if (status == "delivered") return "success";
    if (status == "failed_delivery" || status == "invalid_number" || status == "quarantined") {
        return "error";
    }
    return status;
}

MethodResult liberty_get_status(MethodContext& ctx, const Json&) {
    const bool running = ctx.liberty != nullptr && ctx.liberty->running();
    Json jobs = Json::array();
    // A quick method: an outbox that cannot be opened at once just shows no jobs.
    if (auto sender = ctx.sender->get(std::chrono::milliseconds(0))) {
        for (const auto& j : (*sender)->jobs_of_type("liberty")) {
            if (jobs.size() == kStatusJobs) break;
            jobs.push_back(
                Json{{"id", j.key}, {"to_number", j.dest}, {"status", job_state(j.status)}});
        }
    }
    Json out{{"running", running}, {"jobs", jobs}};
    if (running) out["port"] = ctx.liberty->port();
    return out;
}

MethodResult liberty_start_listener(MethodContext& ctx, const Json&) {
    if (ctx.liberty == nullptr) return fail("the LibertyRx listener is not available");
    // libertyrx_enabled is not consulted here, so the listener can be started by hand while the
    // setting is off; the next apply_integration_settings() then stops it again.
    if (auto started = ctx.liberty->start(ctx.config->settings().libertyrx_port); !started) {
        return fail("{}", started.error());
    }
    return Json{{"ok", true}, {"running", true}, {"port", ctx.liberty->port()}};
}

MethodResult liberty_stop_listener(MethodContext& ctx, const Json&) {
    // A missing listener counts as stopped, so this call succeeds either way.
    if (ctx.liberty != nullptr) ctx.liberty->stop();
    return Json{{"ok", true}, {"running", false}};
}

// The vendor credential is the core's to fetch: a token refresh ends with it. Afterwards the
// configuration is read again, so the answer tells whether one is stored now.
MethodResult liberty_fetch_vendor_auth(MethodContext& ctx, const Json&) {
    auto refreshed = ctx.core->call("auth.request_refresh", Json::object(), kVendorAuthTimeout);
    if (!refreshed) return fail("{}", refreshed.error());
    // Must come before the read below, which would otherwise answer from the configuration as it
    // was before the refresh.
    ctx.config->reload();
    Json stored = ctx.config->global().get("Integrations", "liberty_vendor_basic_b64_enc", nullptr);
    // A missing entry reads as null, which is not a string, so configured becomes false. ok stays
    // true in that case: the refresh worked, but no credential is stored.
    return Json{{"ok", true},
                {"configured", stored.is_string() && !stored.get<std::string>().empty()}};
}

MethodResult crx_clear_stale_records(MethodContext& ctx, const Json&) {
    if (ctx.crx == nullptr) return Json{{"ok", true}, {"cleared", 0}};
    CrxClearResult r = ctx.crx->clear_stale();
    // A failed clearing is not a method error: ok turns false, and the count is still sent beside
    // the error text.
    Json out{{"ok", r.error.empty()}, {"cleared", r.cleared}};
    if (!r.error.empty()) out["error"] = r.error;
    return out;
}

MethodResult crx_release_stale_records(MethodContext& ctx, const Json&) {
    const int released = ctx.crx == nullptr ? 0 : ctx.crx->release_stale();
    return Json{{"ok", true}, {"released", released}};
}

MethodResult crx_get_cleanup_prompt(MethodContext& ctx, const Json&) {
    if (ctx.crx == nullptr) return Json{{"record_count", 0}};
    return ctx.crx->cleanup_prompt();
}

}  // namespace

// Safe to repeat after each reload, since it only brings the listener in line with the current
// settings. A failed start is logged and not returned, so the caller carries on without the
// listener.
void apply_integration_settings(MethodContext& ctx) {
    if (ctx.liberty == nullptr) return;
    SettingsView s = ctx.config->settings();
    if (!s.libertyrx_enabled) {
        ctx.liberty->stop();
        return;
    }
    if (auto started = ctx.liberty->start(s.libertyrx_port); !started) {
        slog::warn(kTarget, "LibertyRx listener not started: {}", started.error());
    }
}

void add_integration_methods(MethodRegistry& table) {
    table.add("detect_winrx_path", detect_winrx_path);
    table.add("detect_liberty_server", detect_liberty_server);
    table.add("ensure_firewall_rule", firewall_rule<ensure_firewall_rule>);
    table.add("elevate_firewall_rule", firewall_rule<elevate_firewall_rule>);
    table.add("liberty_get_status", liberty_get_status);
    table.add("liberty_start_listener", liberty_start_listener);
    table.add("liberty_stop_listener", liberty_stop_listener);
    table.add("liberty_fetch_vendor_auth", liberty_fetch_vendor_auth);
    table.add("crx_clear_stale_records", crx_clear_stale_records);
    table.add("crx_release_stale_records", crx_release_stale_records);
    table.add("crx_get_cleanup_prompt", crx_get_cleanup_prompt);
}

}  // namespace quorvel::fax_sidecar
