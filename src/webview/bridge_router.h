#pragma once
// Routes one page call: framework commands ("plugin:...") through the grant gate to the native
// facility that implements them, every other name to the application's command dispatch.
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "common/json.h"
#include "webview/grant_table.h"

namespace quorvel {

// The answer to one page call. Implementations answer at most once and may be called from any
// thread; the shell's implementation hands the answer to the GTK main thread.
class BridgeReply {
  public:
    virtual ~BridgeReply() = default;
    virtual void resolve_json(std::string json_text) = 0;
    virtual void reject(std::string text) = 0;

    void resolve(const OrderedJson& value) { resolve_json(json_text(value)); }
    void resolve(const Json& value) { resolve_json(json_text(value)); }
};
using ReplyPtr = std::shared_ptr<BridgeReply>;

using PluginHandler = std::function<void(const Json& args, const ReplyPtr& reply)>;
// Returns false for a name the application does not know.
using AppDispatch = std::function<bool(const std::string& name, Json args, const ReplyPtr& reply)>;

// One call read from the bridge's wire form, the JSON text {"cmd": name, "args": {...}}.
struct BridgeCall {
    std::string name;
    Json args;  // {} when absent or null
};
// Fails with the rejection text ("invalid bridge message", or why: nested too deeply).
tl::expected<BridgeCall, std::string> parse_bridge_message(std::string_view message);

class BridgeRouter {
  public:
    BridgeRouter(const GrantTable& grants, AppDispatch dispatch)
        : grants_(grants), dispatch_(std::move(dispatch)) {}

    // A framework command implemented natively, by full name ("plugin:window|hide").
    void add_plugin_command(std::string name, PluginHandler handler);
    void set_dispatch(AppDispatch dispatch) { dispatch_ = std::move(dispatch); }

    // One call by name. Every call is answered exactly once through `reply`.
    void route(const std::string& name, Json args, const CallerInfo& caller,
               const ReplyPtr& reply) const;

    // The bridge's wire form, read with parse_bridge_message.
    void route_message(std::string_view message, const CallerInfo& caller,
                       const ReplyPtr& reply) const;

  private:
    const GrantTable& grants_;
    AppDispatch dispatch_;
    std::map<std::string, PluginHandler, std::less<>> plugins_;
};

// The page's event subscriptions, so the core only sends events that someone listens to.
class EventListeners {
  public:
    void listen(const std::string& event, long long id) { listeners_[event].insert(id); }
    void unlisten(const std::string& event, long long id);
    bool has(std::string_view event) const;
    // A new page starts without listeners.
    void clear() { listeners_.clear(); }

  private:
    std::map<std::string, std::set<long long>, std::less<>> listeners_;
};

// The script that hands one event to the page's listeners.
std::string event_delivery_script(std::string_view event, std::string_view payload_json);

}  // namespace quorvel
