// The cover-sheet settings the page edits and the send flow prints.
#include "cover/cover_config.h"
#include "methods/method_table.h"
#include "server/method_context.h"

namespace quorvel::fax_sidecar {

namespace {

MethodResult get_cover_config(MethodContext& ctx, const Json&) {
    return ctx.cover->get();
}

MethodResult save_cover_config(MethodContext& ctx, const Json& p) {
    auto saved = ctx.cover->save(p);
    if (!saved) return fail("{}", saved.error());
    Json out = *saved;
    out["ok"] = true;
    return out;
}

}  // namespace

void add_cover_methods(MethodRegistry& table) {
    table.add("get_cover_config", get_cover_config);
    table.add_writer("cover", "save_cover_config", save_cover_config);
}

}  // namespace quorvel::fax_sidecar
