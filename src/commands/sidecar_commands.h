#pragma once
// The page's way to every sidecar method: sidecar_rpc {method, params}.
#include <chrono>
#include <string_view>

#include "commands/command_table.h"

namespace quorvel {

// The time-out of a page call by method name: 90 s for the slow scanner and document methods,
// 30 s for everything else.
std::chrono::milliseconds rpc_timeout_for(std::string_view method);

// Answers from the sidecar's reply (or the time-out's timer); nothing waits for it.
void start_sidecar_rpc(const Json& args, const CommandContext& ctx, Completion done);

}  // namespace quorvel
