/*
 * Takes calls from the page to native code and prepares events for the way back. A message is
 * parsed into a name and arguments, then goes by its name either through the grant check to a
 * registered handler or, for the local page only, to the application's dispatch. Failures found on
 * the way become rejections on the reply object.
 */
#include "webview/bridge_router.h"

#include <fmt/format.h>

#include "common/json_depth.h"

namespace quorvel {

namespace {

std::string not_found(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

}  // namespace

void BridgeRouter::add_plugin_command(std::string name, PluginHandler handler) {
    // Registering a name again replaces its handler. The map has no lock, so registration must not
    // overlap with routing on another thread.
    plugins_[std::move(name)] = std::move(handler);
}

void BridgeRouter::route(const std::string& name, Json args, const CallerInfo& caller,
                         const ReplyPtr& reply) const {
    if (GrantTable::is_plugin_command(name)) {
        // The grant check comes before the lookup, so a caller without the grant gets the refusal
        // whether or not the command exists.
        if (auto refused = grants_.check(name, caller)) {
            reply->reject(*refused);
            return;
        }
        auto it = plugins_.find(name);
        if (it == plugins_.end()) {
            reply->reject(not_found(name));
            return;
        }
        try {
            // The handler may keep the reply and answer later; only an exception thrown before it
            // returns is turned into a rejection here.
            it->second(args, reply);
        } catch (const std::exception& e) {
            reply->reject(e.what());
        }
        return;
    }
    // Our own commands only ever come from our own page.
    if (!caller.local_origin) {
        reply->reject(fmt::format("Command {} not allowed by ACL", name));
        return;
    }
    // Tests for an unset dispatch first, as calling an empty std::function throws. Dispatch must
    // leave the reply unanswered when it returns false, because the rejection follows here.
    if (!dispatch_ || !dispatch_(name, std::move(args), reply)) reply->reject(not_found(name));
}

tl::expected<BridgeCall, std::string> parse_bridge_message(std::string_view message) {
    bool too_deep = false;
    Json parsed = parse_json_bounded(message, too_deep);
    if (too_deep) return tl::unexpected("invalid bridge message: " + json_too_deep_text());
    // The object test must precede the lookups by key, and the string test precedes the get, which
    // would throw on another type.
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("cmd") ||
        !parsed["cmd"].is_string()) {
        return tl::unexpected(std::string("invalid bridge message"));
    }
    BridgeCall call{parsed["cmd"].get<std::string>(),
                    parsed.contains("args") ? std::move(parsed["args"]) : Json::object()};
    // Only null is replaced; an array or a plain value goes on to the handler unchanged.
    if (call.args.is_null()) call.args = Json::object();
    return call;
}

void BridgeRouter::route_message(std::string_view message, const CallerInfo& caller,
                                 const ReplyPtr& reply) const {
    auto call = parse_bridge_message(message);
    if (!call) return reply->reject(std::move(call.error()));
    route(call->name, std::move(call->args), caller, reply);
}

void EventListeners::unlisten(const std::string& event, long long id) {
    auto it = listeners_.find(event);
    if (it == listeners_.end()) return;
    it->second.erase(id);
    // Dropping the emptied set keeps the map from collecting names nobody listens to any more.
    if (it->second.empty()) listeners_.erase(it);
}

bool EventListeners::has(std::string_view event) const {
    auto it = listeners_.find(event);
    return it != listeners_.end() && !it->second.empty();
}

std::string event_delivery_script(std::string_view event, std::string_view payload_json) {
    // A JSON text is a valid script expression, so the payload goes in as it stands.
    std::string script = "window.__QUORVEL_DELIVER__&&window.__QUORVEL_DELIVER__(";
    append_json_string(script, event);
    script += ',';
    // An empty payload would leave a gap after the comma and break the script, so null stands in
    // for it. Other payloads are not checked; the caller must pass complete JSON.
    script += payload_json.empty() ? std::string_view("null") : payload_json;
    script += ");";
    return script;
}

}  // namespace quorvel
