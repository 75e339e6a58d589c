/*
 * Answers the sidecar's calls to the host: handle_sidecar_rpc passes the method to
 * answer_sidecar_call and writes the result back under the call's id. Token and state answers take
 * the auth lock in shared mode and are built entirely while it is held, so their fields come from
 * one moment. A refresh is started without taking that lock here.
 */
#include "sidecar/host_answers.h"

#include <mutex>
#include <shared_mutex>
#include <variant>

#include <fmt/format.h>

#include "auth/auth_state.h"
#include "common/log.h"

namespace quorvel {

namespace {

// During a refresh the stored tokens are still handed out.
bool hands_out_tokens(const AuthLifecycle& l) {
    return std::holds_alternative<LifecycleAuthenticated>(l) ||
           std::holds_alternative<LifecycleRefreshing>(l);
}

Json optional_text(const std::optional<std::string>& v) {
    return v ? Json(*v) : Json(nullptr);
}

// `token` selects the field, jwt_token or bearer_token. Outside the two lifecycles above the
// answer is null even if a token is stored.
Json token_answer(const SharedAuthState& auth, std::optional<std::string> AuthState::*token) {
    std::shared_lock guard(auth.lock);
    Json out = Json::object();
    out["token"] =
        hands_out_tokens(auth.state.lifecycle) ? optional_text(auth.state.*token) : Json(nullptr);
    return out;
}

Json state_answer(const SharedAuthState& auth) {
    std::shared_lock guard(auth.lock);
    const AuthState& s = auth.state;
    Json out = Json::object();
    out["all_fax_numbers"] = s.all_fax_numbers;
    out["bearer_expires_at"] = optional_text(s.bearer_token_expires_at);
    out["fax_user"] = optional_text(s.fax_user);
    out["is_authenticated"] = hands_out_tokens(s.lifecycle);
    out["lifecycle"] = Json(lifecycle_json(s.lifecycle));
    out["validation_status"] = s.validation_status;
    return out;
}

}  // namespace

tl::expected<Json, std::string> answer_sidecar_call(std::string_view method, const Json& params,
                                                    AppState& state, const HostRefresh& refresh) {
    if (method == "auth.ping") {
        Json out = Json::object();
        out["echo"] = params;
        out["pong"] = true;
        return out;
    }
    if (method == "auth.get_jwt") return token_answer(*state.auth, &AuthState::jwt_token);
    if (method == "auth.get_bearer") return token_answer(*state.auth, &AuthState::bearer_token);
    if (method == "auth.get_state") return state_answer(*state.auth);
    if (method == "auth.request_refresh") {
        // An empty `refresh` falls back to refresh_tokens_for_sidecar. The reply carries no token;
        // the sidecar gets it with a further call.
        auto refreshed = refresh ? refresh(state) : refresh_tokens_for_sidecar(state);
        if (!refreshed) return tl::unexpected(fmt::format("refresh failed: {}", refreshed.error()));
        Json out = Json::object();
        out["ok"] = true;
        return out;
    }
    return tl::unexpected(fmt::format("unknown sidecar→host RPC method: {}", method));
}

void handle_sidecar_rpc(const SidecarRpcRequest& call, AppState& state, SidecarChannel& channel,
                        const HostRefresh& refresh) {
    // Only the method name is logged here; the answer may hold a token.
    log::debug(kSidecarLogTarget, "sidecar→host rpc: method={}", call.method);
    auto answer = answer_sidecar_call(call.method, call.params, state, refresh);
    // Errors are written as replies too, so a failed call is also answered under its id.
    auto written = channel.write_reply(call.sidecar_rpc_id, answer);
    if (!written) {
        log::warn(kSidecarLogTarget, "write_sidecar_reply failed for id={}: {}",
                  call.sidecar_rpc_id, sidecar_error_message(written.error()));
    }
}

}  // namespace quorvel
