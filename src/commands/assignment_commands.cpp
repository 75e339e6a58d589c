// The page's "Fax Retrieval" commands: list, claim and release the account's fax numbers for
// this workstation, keeping the Device store's record of its own numbers and retrieval role.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "api/qvapi/assignments.h"
#include "auth/auth_state.h"
#include "commands/command_table.h"
#include "common/log.h"
#include "config/config_store.h"
#include "config/number_list.h"
#include "platform/known_folders.h"

namespace quorvel {

namespace {

constexpr const char* kLog = "quorvel::commands";
constexpr std::chrono::seconds kSidecarNudgeTimeout{5};

// How the assignment service knows this workstation: COMPUTERNAME on Windows, the machine's host
// name here (the shell's HOSTNAME is not exported to programs, so reading it gave every Linux
// workstation the same name, and each could take or release the others' numbers). Not the
// session's device id, which falls back to USERDOMAIN first.
std::string device_name(const AppState& state) {
    if (auto v = env_text("COMPUTERNAME")) return *v;
    // The callback may be unset or may return nothing; both cases end at the fixed name below.
    if (state.host_name) {
        if (auto host = state.host_name()) return *host;
    }
    return "UNKNOWN-DEVICE";
}

OrderedJson assignments_result(const Json& results, std::int64_t version,
                               const std::string& device_id) {
    OrderedJson out = OrderedJson::object();
    out["results"] = to_ordered(Json(results));
    out["version"] = version;
    out["device_id"] = device_id;
    return out;
}

// A missing or non-object "results" becomes an empty object, so the claim and the release can hand
// the outcome to the status filter without checking its type again.
Json results_object(const Json& reply) {
    if (reply.is_object()) {
        const auto r = reply.find("results");
        if (r != reply.end() && r->is_object()) return *r;
    }
    return Json::object();
}

// One reader for every stored form (JSON array, text holding one, comma-separated text), so a
// selection an older writer left as "a, b" survives the next claim.
std::vector<std::string> selected_numbers(const ConfigStore& device) {
    return read_number_list(device.get("Account", "selected_fax_numbers"));
}

// By the time a command calls this the backend has already acted, so a failed save is only logged
// and the command still answers with the backend's result.
void save_dropping_error(ConfigStore& store) {
    if (auto saved = store.save(); !saved) {
        log::warn(kLog, "saving {} store failed: {}", store.label(),
                  config_error_message(saved.error()));
    }
}

template <class J>
void emit_dropping_error(const CommandContext& ctx, const char* event, const J& payload) {
    // Without an app handle the event is skipped; the command's answer does not depend on it.
    if (!ctx.app) return;
    if (auto sent = ctx.app->emit(event, payload); !sent) {
        log::debug(kLog, "emit {} failed: {}", event, sent.error());
    }
}

// Asks the sidecar for each method in turn, each awaited (its answer or its 5 s time-out) and
// dropped, then runs `then`: a slow or absent sidecar picks up the new configuration when it next
// starts. No thread waits meanwhile.
void nudge_sidecar(std::shared_ptr<SidecarClient> sidecar, std::vector<const char*> methods,
                   std::function<void()> then) {
    // With {"reload_config", "start_receiver"} the first call sends reload_config and keeps one
    // method, its callback sends start_receiver, and the third call finds the list empty and runs
    // `then`. With no sidecar or no methods, `then` runs at once on the caller's thread.
    if (!sidecar || methods.empty()) return then();
    const char* method = methods.front();
    methods.erase(methods.begin());
    // The callback owns a reference to the client, the remaining methods and `then`. Since `then`
    // carries the Completion, a callback destroyed without being called gives up its copy, and the
    // request is rejected once no other copy is left.
    sidecar->request_async(method, nullptr, kSidecarNudgeTimeout,
                           [sidecar, methods = std::move(methods), then](SidecarOutcome) mutable {
                               nudge_sidecar(std::move(sidecar), std::move(methods),
                                             std::move(then));
                           });
}

// Takes over the JWT that a claim's reply may carry; without a non-empty text token the current
// one stays, in memory and in the Global store.
void adopt_new_jwt(AppState& state, const Json& reply) {
    if (!reply.is_object()) return;
    const auto jwt = reply.find("jwt_token");
    if (jwt == reply.end() || !jwt->is_string() || jwt->get_ref<const std::string&>().empty()) {
        return;
    }
    const std::string token = jwt->get<std::string>();
    {
        // The lock covers only the swap in memory; the store is written after it is released, so a
        // slow save does not hold up readers of the auth state.
        std::unique_lock guard(state.auth->lock);
        state.auth->state.jwt_token = token;
    }
    state.global->set("Token", "jwt_token", token);
    save_dropping_error(*state.global);
}

CommandResult list_assignments_cmd(const Json&, const CommandContext& ctx) {
    auto state = need_state(ctx, "list_assignments");
    if (!state) return tl::unexpected(state.error());
    const std::string device_id = device_name(**state);
    auto reply = qvapi::list_assignments((*state)->http);
    if (!reply) return tl::unexpected(api_error_message(reply.error()));

    Json results = Json::object();
    if (reply->is_object()) {
        // The value is passed on whatever its JSON type, unlike in results_object, because the
        // list is only shown to the caller and not filtered by status here.
        if (const auto r = reply->find("results"); r != reply->end()) results = *r;
    }
    return assignments_result(results, qvapi::assignments_version(*reply), device_id);
}

// The claim or release itself (libcurl, the Device store), then the nudges, then the answer.
void request_assignments_blocking(const CommandContext& ctx, const Completion& done,
                                  const std::vector<std::string>& numbers, AppState& s) {
    const std::string device_id = device_name(s);
    auto reply = qvapi::request_assignments(s.http, device_id, numbers);
    // The Device store has not been touched yet, so a failed request leaves the selection and the
    // role as they were, sends no event and does not nudge the sidecar.
    if (!reply) return done(tl::unexpected(api_error_message(reply.error())));

    // This comes before the check for allowed numbers, so a new JWT is kept even when no number
    // was granted.
    adopt_new_jwt(s, *reply);
    const Json results = results_object(*reply);
    const std::vector<std::string> allowed =
        qvapi::keep_assignments_with_status(results, "allowed");
    // A claim can be granted in part: only the numbers whose status is "allowed" are recorded, and
    // with none of them the stored selection and role stay unchanged.
    if (!allowed.empty()) {
        std::vector<std::string> selected = selected_numbers(*s.device);
        for (const auto& number : allowed) {
            // The stored order is kept and duplicates are skipped: a selection of {A, B} with B
            // and C allowed becomes {A, B, C}.
            if (std::find(selected.begin(), selected.end(), number) == selected.end()) {
                selected.push_back(number);
            }
        }
        s.device->set("Account", "selected_fax_numbers", selected);
        // One allowed number is enough to make this workstation a receiver; the release command
        // turns the role back once its selection is empty.
        s.device->set("Account", "vintrel_mode", "sender_receiver");
        s.device->set("Token", "vintrel_status", "allowed");
        save_dropping_error(*s.device);
    }

    OrderedJson result = OrderedJson::object();
    result["response"] = assignments_result(results, qvapi::assignments_version(*reply), device_id);
    result["allowed"] = allowed;

    OrderedJson event = OrderedJson::object();
    // The event is sent even when the list is empty, and after the save, so a listener that reads
    // the Device store in response finds the new selection.
    event["allowed"] = allowed;
    emit_dropping_error(ctx, "assignments_changed", event);
    std::vector<const char*> nudges;
    // The order matters: the sidecar is asked to reload the configuration saved above before it is
    // asked to start receiving.
    if (!allowed.empty()) nudges = {"reload_config", "start_receiver"};
    // The page is answered only after the nudges. With two methods that each time out after 5 s,
    // the answer comes about 10 s after the claim; with none, `done` is called right here.
    nudge_sidecar(ctx.sidecar, std::move(nudges),
                  [done, result = std::move(result)]() mutable { done(std::move(result)); });
}

void request_assignments_cmd(const Json& args, const CommandContext& ctx, Completion done) {
    Args a("request_assignments", args);
    auto numbers = a.required<std::vector<std::string>>("numbers");
    if (!numbers) return done(tl::unexpected(numbers.error()));
    auto state = need_state(ctx, "request_assignments");
    if (!state) return done(tl::unexpected(state.error()));
    // The work may run after this function has returned, so the lambda holds its own copies of the
    // context, the Completion and the state pointer, and owns the numbers.
    run_blocking(ctx, done, [ctx, done, numbers = std::move(*numbers), state = *state] {
        request_assignments_blocking(ctx, done, numbers, *state);
    });
}

void unregister_assignments_blocking(const CommandContext& ctx, const Completion& done,
                                     const std::vector<std::string>& numbers, AppState& s) {
    const std::string device_id = device_name(s);
    auto reply = qvapi::unregister_assignments(s.http, device_id, numbers);
    if (!reply) return done(tl::unexpected(api_error_message(reply.error())));

    const Json results = results_object(*reply);
    const std::vector<std::string> released =
        qvapi::keep_assignments_with_status(results, "unregistered");
    // Only numbers the backend reports as "unregistered" leave the selection; a number it did not
    // release stays recorded as held by this workstation.
    if (!released.empty()) {
        std::vector<std::string> selected = selected_numbers(*s.device);
        std::erase_if(selected, [&](const std::string& n) {
            return std::find(released.begin(), released.end(), n) != released.end();
        });
        s.device->set("Account", "selected_fax_numbers", selected);
        // Releasing A and C from {A, B, C} leaves {B} and the role unchanged. Releasing B as well
        // empties the list, and only then does the workstation go back to sending only.
        if (selected.empty()) {
            s.device->set("Account", "vintrel_mode", "sender");
            s.device->set("Token", "vintrel_status", "denied");
        }
        save_dropping_error(*s.device);
    }

    OrderedJson event = OrderedJson::object();
    // Here the event carries a count, whereas the claim's event carries the list of numbers, so a
    // listener has to tell them apart by the key.
    event["released"] = released.size();
    emit_dropping_error(ctx, "assignments_changed", event);
    std::vector<const char*> nudges;
    // The running configuration only has to be read again after a release, so reload_config is the
    // single nudge.
    if (!released.empty()) nudges = {"reload_config"};
    nudge_sidecar(
        ctx.sidecar, std::move(nudges),
        [done, result = assignments_result(results, qvapi::assignments_version(*reply),
                                           device_id)]() mutable { done(std::move(result)); });
}

void unregister_assignments_cmd(const Json& args, const CommandContext& ctx, Completion done) {
    Args a("unregister_assignments", args);
    auto numbers = a.required<std::vector<std::string>>("numbers");
    if (!numbers) return done(tl::unexpected(numbers.error()));
    auto state = need_state(ctx, "unregister_assignments");
    if (!state) return done(tl::unexpected(state.error()));
    run_blocking(ctx, done, [ctx, done, numbers = std::move(*numbers), state = *state] {
        unregister_assignments_blocking(ctx, done, numbers, *state);
    });
}

}  // namespace

void add_assignment_commands(std::vector<CommandDef>& table) {
    table.push_back({"list_assignments", CommandExec::Blocking, list_assignments_cmd});
    // The fields are filled by position: an Async entry leaves `run` null and sets `start`, while
    // a Blocking entry sets only `run`.
    table.push_back({"request_assignments", CommandExec::Async, nullptr, request_assignments_cmd});
    table.push_back(
        {"unregister_assignments", CommandExec::Async, nullptr, unregister_assignments_cmd});
}

}  // namespace quorvel
