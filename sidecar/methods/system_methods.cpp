// The workstation's facilities: printers, start at sign-in, opening files and folders.
#include <vector>

#include "api/skyswitch/fax_urls.h"
#include "documents/remote_pdf.h"
#include "fax_service/call_budget.h"
#include "fax_service/fax_service_client.h"
#include "methods/method_table.h"
#include "methods/params.h"
#include "platform/install_layout.h"
#include "send/send_service.h"
#include "server/method_context.h"
#include "settings/sidecar_config.h"
#include "settings/sidecar_paths.h"
#include "system/autostart.h"
#include "system/file_opener.h"
#include "system/printers.h"

namespace quorvel::fax_sidecar {

namespace fs = std::filesystem;

namespace {

MethodResult list_printers_method(MethodContext&, const Json&) {
    PrinterList list = list_printers();
    Json printers = Json::array();
    for (const auto& p : list.printers) {
        printers.push_back(Json{{"name", p.name}, {"is_default", p.is_default}});
    }
    Json out{{"printers", printers},
             {"default", list.default_name.empty() ? Json() : Json(list.default_name)}};
    if (!list.error.empty()) out["error"] = list.error;
    return out;
}

Autostart autostart_for(const MethodContext& ctx) {
    return Autostart(ctx.paths->autostart_dir, installed_command(ctx.paths->executable_dir));
}

Json autostart_json(const AutostartState& s) {
    return Json{{"enabled", s.enabled}, {"path", s.path.string()}};
}

MethodResult get_startup_enabled(MethodContext& ctx, const Json&) {
    return autostart_json(autostart_for(ctx).state());
}

MethodResult set_startup_enabled(MethodContext& ctx, const Json& p) {
    auto enabled = params::required_bool(p, "enabled");
    if (!enabled) return tl::unexpected(enabled.error());
    auto state = autostart_for(ctx).set_enabled(*enabled);
    if (!state) return fail("{}", state.error());
    Json out = autostart_json(*state);
    out["ok"] = true;
    return out;
}

std::vector<fs::path> openable_roots(const MethodContext& ctx) {
    std::vector<fs::path> roots{ctx.paths->data_dir, ctx.paths->log_dir};
    std::string save = ctx.config->save_path();
    if (!save.empty() && fs::path(save).is_absolute()) roots.emplace_back(save);
    return roots;
}

// A file outside those folders may still be opened when an outbox job records it (the user's
// own document of a manual send): exactly that file, nothing beside it.
tl::expected<fs::path, std::string> openable(const MethodContext& ctx, const std::string& path) {
    auto target = resolve_openable(path, openable_roots(ctx));
    if (target || !fs::path(path).is_absolute()) return target;
    auto sender = ctx.sender->get();
    std::error_code ec;
    if (!sender || !fs::is_regular_file(path, ec) || !(*sender)->records_file(path)) return target;
    return fs::canonical(path, ec);
}

MethodResult open_file(MethodContext& ctx, const Json& p) {
    auto path = params::required_text(p, "path");
    if (!path) return tl::unexpected(path.error());
    std::string local = *path;
    // A history row names its PDF by its address on the fax service: open a local copy.
    // Links anywhere else stay refused as links below.
    if (is_remote_address(local) && ctx.fax_service != nullptr &&
        skyswitch::same_origin(local, ctx.fax_service->base_url())) {
        if (ctx.fax_service == nullptr || ctx.temp == nullptr)
            return fail("downloads are not available");
        auto fetched = fetch_remote_pdf(*ctx.fax_service, *ctx.temp, local,
                                        page_call_budget(kOpenFile, ctx.call_budget));
        if (!fetched) return fail("{}", fetched.error());
        local = fetched->string();
    }
    auto target = openable(ctx, local);
    if (!target) return fail("{}", target.error());
    auto opened = ctx.opener->open_path(*target);
    if (!opened) return fail("{}", opened.error());
    return Json{{"opened", true}};
}

MethodResult open_containing_folder(MethodContext& ctx, const Json& p) {
    auto path = params::required_text(p, "path");
    if (!path) return tl::unexpected(path.error());
    auto roots = openable_roots(ctx);
    auto target = openable(ctx, *path);
    if (!target) return fail("{}", target.error());
    // The folder itself must be one we may open too: never climb out of the allowed folders,
    // except to the folder that holds a document an outbox job records.
    auto folder = resolve_openable(target->parent_path().string(), roots);
    if (!folder && fs::is_regular_file(*target)) folder = target->parent_path();
    if (!folder) folder = target;
    if (!fs::is_directory(*folder)) return fail("{} has no folder to open", *path);
    auto opened = ctx.opener->open_folder(*folder);
    if (!opened) return fail("{}", opened.error());
    return Json{{"opened", true}};
}

}  // namespace

void add_system_methods(MethodRegistry& table) {
    table.add("list_printers", list_printers_method);
    table.add("get_startup_enabled", get_startup_enabled);
    table.add_writer("autostart", "set_startup_enabled", set_startup_enabled);
    table.add("open_file", open_file);
    table.add("open_containing_folder", open_containing_folder);
}

}  // namespace quorvel::fax_sidecar
