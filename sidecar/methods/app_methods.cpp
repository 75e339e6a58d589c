// The sidecar's own housekeeping: version, configuration reload and its log.
#include <algorithm>

#include "common/version.h"
#include "logging/log_tail.h"
#include "logging/sidecar_log.h"
#include "methods/method_table.h"
#include "methods/params.h"
#include "server/method_context.h"
#include "settings/sidecar_config.h"
#include "settings/sidecar_paths.h"
#include "system/file_opener.h"

namespace quorvel::fax_sidecar {

namespace {

// Reports the version, rereads the configuration and gives the page access to the log. The log can
// be read from its end or onwards from a known line, and both ways share one JSON form.
constexpr std::string_view kTarget = "fax_sidecar::app";
constexpr std::int64_t kDefaultTailLines = 100;
constexpr std::int64_t kMaxTailLines = 10000;

MethodResult get_version(MethodContext&, const Json&) {
    return Json{{"version", QUORVEL_VERSION}};
}

MethodResult reload_config(MethodContext& ctx, const Json&) {
    // The reload comes first, because the level and the integration settings below are both taken
    // from the new values.
    ctx.config->reload();
    slog::set_level(slog::parse_level(ctx.config->logging_level()));
    slog::info(kTarget, "configuration reloaded (logging level {})", ctx.config->logging_level());
    apply_integration_settings(ctx);
    return Json{{"ok", true}};
}

Json tail_json(const LogTail& tail, const LogTailReader& reader) {
    Json out{{"lines", tail.lines},
             {"total_lines", tail.total_lines},
             {"log_path", reader.path().string()}};
    // The member is present only when reading failed, so the page can test for it.
    if (!tail.error.empty()) out["error"] = tail.error;
    return out;
}

MethodResult read_log_tail(MethodContext& ctx, const Json& p) {
    auto after = params::optional_int(p, "after_line");
    if (!after) return tl::unexpected(after.error());
    // Tests presence, not value: an after_line of 0 counts as given and takes precedence over
    // "lines". A negative number is raised to 0 before the cast, which would otherwise turn -5
    // into a huge unsigned line number.
    if (*after) {
        return tail_json(ctx.log_tail->after_line(
                             static_cast<std::uint64_t>(std::max<std::int64_t>(0, **after))),
                         *ctx.log_tail);
    }
    auto lines = params::optional_int(p, "lines");
    if (!lines) return tl::unexpected(lines.error());
    std::int64_t count = lines->value_or(0);
    // Absent, zero and negative counts become 100; a request for 50000 lines is cut to 10000.
    if (count <= 0) count = kDefaultTailLines;
    count = std::min(count, kMaxTailLines);
    return tail_json(ctx.log_tail->last_lines(static_cast<std::uint64_t>(count)), *ctx.log_tail);
}

MethodResult open_log_folder(MethodContext& ctx, const Json&) {
    auto opened = ctx.opener->open_folder(ctx.paths->log_dir);
    if (!opened) return fail("{}", opened.error());
    return Json{{"ok", true}, {"path", ctx.paths->log_dir.string()}};
}

}  // namespace

void add_app_methods(MethodRegistry& table) {
    table.add("get_version", get_version);
    table.add("reload_config", reload_config);
    table.add("read_log_tail", read_log_tail);
    table.add("open_log_folder", open_log_folder);
}

}  // namespace quorvel::fax_sidecar
