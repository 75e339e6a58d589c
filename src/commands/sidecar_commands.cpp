#include "commands/sidecar_commands.h"

#include "api/fax_sidecar_contract.h"

namespace quorvel {

using namespace std::chrono_literals;

std::chrono::milliseconds rpc_timeout_for(std::string_view method) {
    return fax_sidecar::page_call_timeout(method);
}

CommandResult run_sidecar_rpc(const Json& args, const CommandContext& ctx) {
    constexpr std::string_view kName = "sidecar_rpc";
    Args a(kName, args);
    auto method = a.required<std::string>("method");
    if (!method) return tl::unexpected(method.error());
    auto params = a.optional<Json>("params");
    if (!params) return tl::unexpected(params.error());
    auto sidecar = need_sidecar(ctx, kName);
    if (!sidecar) return tl::unexpected(sidecar.error());

    auto result =
        (*sidecar)->request(*method, params->value_or(Json(nullptr)), rpc_timeout_for(*method));
    if (!result) return tl::unexpected(sidecar_error_message(result.error()));
    return OrderedJson(*result);
}

void add_sidecar_commands(std::vector<CommandDef>& table) {
    table.push_back({"sidecar_rpc", CommandExec::Async, run_sidecar_rpc});
}

}  // namespace quorvel
