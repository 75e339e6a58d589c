#pragma once
// The core's answers to the sidecar's own calls (auth.ping, auth.get_jwt, auth.get_bearer,
// auth.get_state, auth.request_refresh). The sidecar holds no tokens of its own; it asks here.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "common/json.h"
#include "sidecar/protocol.h"
#include "sidecar/sidecar_channel.h"
#include "state/app_state.h"

namespace quorvel {

// Renews the tokens under the HTTP layer's refresh lock; the error is the HTTP layer's text.
using HostRefresh = std::function<tl::expected<void, std::string>(AppState&)>;

// The refresh the application uses (the account session's locked token refresh).
tl::expected<void, std::string> refresh_tokens_for_sidecar(AppState& state);

// The answer to one call; the error is the text the sidecar receives.
tl::expected<Json, std::string> answer_sidecar_call(std::string_view method, const Json& params,
                                                    AppState& state, const HostRefresh& refresh);

// Answers one call and writes the reply; a reply that cannot be written is logged.
void handle_sidecar_rpc(const SidecarRpcRequest& call, AppState& state, SidecarChannel& channel,
                        const HostRefresh& refresh);

}  // namespace quorvel
