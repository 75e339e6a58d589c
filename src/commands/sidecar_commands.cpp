#include "commands/sidecar_commands.h"

#include "api/fax_sidecar_contract.h"

namespace quorvel {

using namespace std::chrono_literals;

std::chrono::milliseconds rpc_timeout_for(std::string_view method) {
    return fax_sidecar::page_call_timeout(method);
}

void start_sidecar_rpc(const Json& args, const CommandContext& ctx, Completion done) {
    constexpr std::string_view kName = "sidecar_rpc";
    Args a(kName, args);
    auto method = a.required<std::string>("method");
    if (!method) return done(tl::unexpected(method.error()));
    auto params = a.optional<Json>("params");
    if (!params) return done(tl::unexpected(params.error()));
    auto sidecar = need_sidecar(ctx, kName);
    if (!sidecar) return done(tl::unexpected(sidecar.error()));

    // The page gets the result as the sidecar wrote it: an address book of megabytes is never
    // read into a value here and written out again.
    (*sidecar)->request_text_async(
        *method, params->value_or(Json(nullptr)), rpc_timeout_for(*method),
        [done](SidecarTextOutcome result) {
            if (!result) {
                return done(tl::unexpected(sidecar_error_reason(result.error())));
            }
            done.text(std::move(*result));
        });
}

void add_sidecar_commands(std::vector<CommandDef>& table) {
    table.push_back({"sidecar_rpc", CommandExec::Async, nullptr, start_sidecar_rpc});
}

}  // namespace quorvel
