// The account session commands: connect the workstation to an account, renew the bearer token.
// Neither rejects when the session work fails; the result says so.
#include "auth/auth_failure_text.h"
#include "auth/bearer.h"
#include "auth/session_init.h"
#include "commands/command_table.h"
#include "common/log.h"
#include "common/log_text.h"
#include "config/config_store.h"

namespace quorvel {

namespace {

constexpr const char* kLog = "quorvel::commands";

// Bad arguments, a missing state or a missing application handle still reject the command; only
// the outcome of the session work itself is reported through "ok".
CommandResult initialize_session(const Json& args, const CommandContext& ctx) {
    constexpr const char* kName = "initialize_session";
    const Args in(kName, args);
    auto domain = in.required<std::string>("domain");
    if (!domain) return tl::unexpected(domain.error());
    auto token = in.required<std::string>("token");
    if (!token) return tl::unexpected(token.error());
    auto state = need_state(ctx, kName);
    if (!state) return tl::unexpected(state.error());
    auto app = need_app(ctx, kName);
    if (!app) return tl::unexpected(app.error());

    auto init =
        init_with_credentials(*(*state)->auth, *(*state)->global, (*state)->http, *domain, *token);
    // Both branches fill the same three keys, so the page can read "error" and "result" without
    // first testing that they exist.
    OrderedJson result = OrderedJson::object();
    // The event goes out only after a successful start and before the command's answer is
    // returned. Its return value is dropped, so a failed notice does not change the result.
    if (init) {
        (void)(*app)->emit_json("config_reloaded", "null");
        result["ok"] = true;
        result["error"] = nullptr;
        result["result"] = init_response_for_page(*init);
    } else {
        // Two wordings of one failure: the log gets an excerpt of the technical message, the page
        // gets the text meant for users.
        const std::string text = auth_error_message(init.error());
        log::warn(kLog, "initialize_session failed: {}", log_excerpt(text));
        result["ok"] = false;
        result["error"] = auth_failure_for_user(init.error());
        result["result"] = nullptr;
    }
    return result;
}

// Takes no arguments, and its answer carries only "ok" and "error". The new expiry time travels in
// the token_refreshed event instead.
CommandResult retrieve_token(const Json&, const CommandContext& ctx) {
    constexpr const char* kName = "retrieve_token";
    auto state = need_state(ctx, kName);
    if (!state) return tl::unexpected(state.error());
    auto app = need_app(ctx, kName);
    if (!app) return tl::unexpected(app.error());

    // The page's own refresh does not wait for the refresh lock.
    auto bearer = retrieve_skyswitch_token(*(*state)->auth, *(*state)->global, (*state)->http);
    OrderedJson result = OrderedJson::object();
    if (bearer) {
        // Holds the expiry alone; the token itself is put neither in the event nor in the answer.
        OrderedJson payload = OrderedJson::object();
        payload["bearer_token_expires"] = bearer->expires_at;
        (void)(*app)->emit("token_refreshed", payload);
        result["ok"] = true;
        result["error"] = nullptr;
    } else {
        const std::string text = auth_error_message(bearer.error());
        log::warn(kLog, "retrieve_token failed: {}", log_excerpt(text));
        result["ok"] = false;
        result["error"] = auth_failure_for_user(bearer.error());
    }
    return result;
}

}  // namespace

// Both handlers do their session work before they return, so they belong on the blocking pool and
// not on the caller's thread.
void add_session_commands(std::vector<CommandDef>& table) {
    table.push_back({"initialize_session", CommandExec::Blocking, initialize_session});
    table.push_back({"retrieve_token", CommandExec::Blocking, retrieve_token});
}

}  // namespace quorvel
