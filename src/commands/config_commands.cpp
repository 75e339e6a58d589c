// The synchronous commands over the configuration stores and the application state: settings,
// raw configuration values, reloading, the state view and the sidecar's ready flag.
#include "commands/command_table.h"
#include "config/config_store.h"
#include "config/settings.h"
#include "state/app_state_view.h"

namespace quorvel {

namespace {

// Exactly "global" selects the installation-wide store; every other text the per-user one.
ConfigStore& store_for(AppState& state, const std::string& source) {
    return source == "global" ? *state.global : *state.device;
}

CommandResult get_settings(const Json&, const CommandContext& ctx) {
    auto state = need_state(ctx, "get_settings");
    if (!state) return tl::unexpected(state.error());
    return to_json(read_settings(*(*state)->global, *(*state)->device));
}

// The payload is parsed in full before the state is fetched or anything is written, so a malformed
// one is rejected with both stores untouched.
CommandResult save_settings(const Json& args, const CommandContext& ctx) {
    Args a("save_settings", args);
    auto raw = a.required_value("settings");
    if (!raw) return tl::unexpected(raw.error());
    auto payload = parse_save_settings(*raw);
    // The parser gives only the reason; `invalid` adds the key and the command, so the page sees
    // the same form of message as for a missing key.
    if (!payload) return tl::unexpected(a.invalid("settings", payload.error()));
    auto state = need_state(ctx, "save_settings");
    if (!state) return tl::unexpected(state.error());
    auto written = write_settings(*payload, *(*state)->global, *(*state)->device);
    if (!written) return tl::unexpected(written.error());
    // JSON null is the success answer of a command that has nothing to return.
    return OrderedJson(nullptr);
}

// The arguments are read one by one and the first bad one decides the rejection: with both
// `source` and `key` missing, the page hears only about `source`.
CommandResult get_config(const Json& args, const CommandContext& ctx) {
    Args a("get_config", args);
    auto source = a.required<std::string>("source");
    if (!source) return tl::unexpected(source.error());
    auto section = a.required<std::string>("section");
    if (!section) return tl::unexpected(section.error());
    auto key = a.required<std::string>("key");
    if (!key) return tl::unexpected(key.error());
    auto fallback = a.optional<Json>("fallback");
    if (!fallback) return tl::unexpected(fallback.error());
    auto state = need_state(ctx, "get_config");
    if (!state) return tl::unexpected(state.error());
    // An absent fallback and a null one both arrive as an empty optional, and value_or turns that
    // into the JSON null handed to the store.
    return to_ordered(
        store_for(**state, *source).get(*section, *key, std::move(*fallback).value_or(nullptr)));
}

CommandResult set_config(const Json& args, const CommandContext& ctx) {
    Args a("set_config", args);
    auto source = a.required<std::string>("source");
    if (!source) return tl::unexpected(source.error());
    auto section = a.required<std::string>("section");
    if (!section) return tl::unexpected(section.error());
    auto key = a.required<std::string>("key");
    if (!key) return tl::unexpected(key.error());
    // Null is a legal value to set, but the key itself has to be present, so a page that forgets
    // `value` gets a rejection and does not write null by accident.
    auto value = a.required_value("value");
    if (!value) return tl::unexpected(value.error());
    auto state = need_state(ctx, "set_config");
    if (!state) return tl::unexpected(state.error());
    ConfigStore& store = store_for(**state, *source);
    store.set(*section, *key, std::move(*value));
    // A failed save becomes the rejection the page sees, unlike in the assignment commands, which
    // only log it.
    if (auto saved = store.save(); !saved)
        return tl::unexpected(config_error_message(saved.error()));
    return OrderedJson(nullptr);
}

// Both stores are read again together because the settings are put together from the two;
// reloading one alone could mix old and new values.
CommandResult reload_config_files(const Json&, const CommandContext& ctx) {
    auto state = need_state(ctx, "reload_config_files");
    if (!state) return tl::unexpected(state.error());
    (*state)->global->reload();
    (*state)->device->reload();
    return OrderedJson(nullptr);
}

CommandResult get_app_state(const Json&, const CommandContext& ctx) {
    auto state = need_state(ctx, "get_app_state");
    if (!state) return tl::unexpected(state.error());
    return to_json(app_state_snapshot(*(*state)->auth, *(*state)->device));
}

CommandResult sidecar_is_ready(const Json&, const CommandContext& ctx) {
    // A sidecar that failed to start leaves a null pointer, which is a rejection and not `false`,
    // so the page can tell "not there" from "not ready yet".
    auto sidecar = need_sidecar(ctx, "sidecar_is_ready");
    if (!sidecar) return tl::unexpected(sidecar.error());
    return OrderedJson((*sidecar)->is_ready());
}

}  // namespace

// The commands here are registered as Sync, so they run on the main thread and are answered before
// the dispatch returns. A handler added to this list must not wait for the network or the sidecar,
// or it would hold up that thread; such work belongs in an Async or Blocking entry.
void add_config_commands(std::vector<CommandDef>& table) {
    table.push_back({"get_settings", CommandExec::Sync, get_settings});
    table.push_back({"save_settings", CommandExec::Sync, save_settings});
    table.push_back({"get_config", CommandExec::Sync, get_config});
    table.push_back({"set_config", CommandExec::Sync, set_config});
    table.push_back({"reload_config_files", CommandExec::Sync, reload_config_files});
    table.push_back({"get_app_state", CommandExec::Sync, get_app_state});
    // The page asks this while it waits for the sidecar at start; answered from the ready flag.
    table.push_back({"sidecar_is_ready", CommandExec::Sync, sidecar_is_ready});
}

}  // namespace quorvel
