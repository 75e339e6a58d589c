#include "webview/webview_host.h"

#include <algorithm>
#include <atomic>

#include <libsoup/soup.h>

#include "common/json_depth.h"
#include "common/log.h"
#include "common/log_text.h"
#include "webview/content_policy.h"
#include "webview/shell_open.h"

namespace quorvel {

extern const std::string_view bridge_bootstrap_js;  // generated from bridge.js
extern const std::string_view bridge_world_js;      // generated from bridge_world.js

namespace {

constexpr const char* kTarget = "quorvel::webview";
// Must equal the detail after "::" in both script-message signals connected below; with a
// different name the callbacks would not fire.
constexpr const char* kHandlerName = "quorvel";
// The script world of the bridge's own half: its message handler lives there alone.
constexpr const char* kBridgeWorld = "quorvel-bridge";

// One pending page call. Answers travel through the main-thread queue, behind every event the
// core emitted before them.
class ScriptReply final : public BridgeReply {
  public:
    // Takes its own references on the reply and the context, because the answer may come long
    // after the message signal has returned. The destructor gives them back.
    ScriptReply(WebKitScriptMessageReply* reply, JSCContext* js, std::shared_ptr<MainThreadQueue> q,
                std::string name)
        : reply_(webkit_script_message_reply_ref(reply)),
          js_(JSC_CONTEXT(g_object_ref(js))),
          queue_(std::move(q)),
          name_(std::move(name)) {}

    // A call whose last holder lets go without answering is still answered here, with ok false and
    // "Command {name} was not answered", so the page's call does not stay pending. The release is
    // posted rather than done in place, since the last holder may be on another thread.
    ~ScriptReply() override {
        if (!answered_.exchange(true)) {
            send(R"({"ok":false,"error":)" +
                 json_text(Json("Command " + name_ + " was not answered")) + "}");
        }
        auto* reply = reply_;
        auto* js = js_;
        queue_->post([reply, js] {
            webkit_script_message_reply_unref(reply);
            g_object_unref(js);
        });
    }

    // Command results can be megabytes: one copy into the envelope, none on the way.
    void resolve_json(std::string json_text) override {
        // The first answer wins: exchange returns the old value, so a second resolve or reject, or
        // the destructor, sees true and sends nothing.
        if (answered_.exchange(true)) return;
        constexpr std::string_view kHead = R"({"ok":true,"value":)";
        std::string envelope;
        // Sized for the exact result, with 4 as the length of "null". An empty value gives 19 + 4
        // + 1 = 24 bytes, which is {"ok":true,"value":null}.
        envelope.reserve(kHead.size() + std::max<std::size_t>(json_text.size(), 4) + 1);
        envelope += kHead;
        envelope += json_text.empty() ? std::string_view("null") : std::string_view(json_text);
        envelope += '}';
        send(std::move(envelope));
    }

    // The text is encoded as a JSON string, so quotes and newlines in it cannot break the
    // envelope.
    void reject(std::string text) override {
        if (answered_.exchange(true)) return;
        send(R"({"ok":false,"error":)" + json_text(Json(std::move(text))) + "}");
    }

  private:
    // The destructor's release is posted after every answer, so the raw pointers stay valid
    // until the answer has run; nothing is referenced off the main thread.
    void send(std::string envelope) {
        auto* reply = reply_;
        auto* js = js_;
        // The closure owns the envelope, and the bytes made from it below only borrow it, so the
        // text must stay in the capture until the task has run.
        queue_->post([reply, js, envelope = std::move(envelope)] {
            // From the bytes: no second pass over a long text to find its end.
            GBytes* bytes = g_bytes_new_static(envelope.data(), envelope.size());
            JSCValue* value = jsc_value_new_string_from_bytes(js, bytes);
            g_bytes_unref(bytes);
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
        });
    }

    WebKitScriptMessageReply* reply_;
    JSCContext* js_;
    std::shared_ptr<MainThreadQueue> queue_;
    std::string name_;
    // Atomic because the answer and the destructor may run on different threads.
    std::atomic<bool> answered_{false};
};

// Used for the log line about stray messages; text that does not parse as a bridge message gives
// "?".
std::string command_name_of(std::string_view message) {
    auto call = parse_bridge_message(message);
    return call ? std::move(call->name) : std::string("?");
}

}  // namespace

bool is_own_origin(std::string_view uri) {
    const std::string_view origin = kPageOrigin;
    if (uri.substr(0, origin.size()) != origin) return false;
    return uri.size() == origin.size() || uri[origin.size()] == '/' || uri[origin.size()] == '?' ||
           uri[origin.size()] == '#';
}

WebviewHost::WebviewHost(Options options, const EmbeddedAssetTable& assets,
                         std::shared_ptr<MainThreadQueue> queue, const GrantTable& grants)
    : options_(std::move(options)), assets_(assets), queue_(std::move(queue)), router_(grants, {}) {
    const std::string data = options_.data_dir.string();
    const std::string cache = options_.cache_dir.string();
    // Non-ephemeral, so the page's local storage survives restarts.
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context_, kAssetScheme, &WebviewHost::serve_asset, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    // Module scripts, module workers and crossorigin links need a secure, CORS-enabled scheme.
    webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
    if (options_.automation) webkit_web_context_set_automation_allowed(context_, TRUE);

    content_ = webkit_user_content_manager_new();
    const std::string script(bridge_bootstrap_js);
    const std::string world_script(bridge_world_js);
    const char* allow[] = {"quorvel://localhost/*", nullptr};
    WebKitUserScript* bootstrap =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content_, bootstrap);
    webkit_user_script_unref(bootstrap);
    WebKitUserScript* world = webkit_user_script_new_for_world(
        world_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, allow, nullptr);
    webkit_user_content_manager_add_script(content_, world);
    webkit_user_script_unref(world);
    // The commands' handler, in the bridge's world: no script of the page or its frames can
    // post to it.
    g_signal_connect(content_, "script-message-with-reply-received::quorvel",
                     G_CALLBACK(&WebviewHost::on_script_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, kHandlerName,
                                                                           kBridgeWorld);
    // The same name in the page's world, where every frame sees it: what comes there did not
    // come through the bridge, so it is logged and never answered.
    g_signal_connect(content_, "script-message-received::quorvel",
                     G_CALLBACK(&WebviewHost::on_stray_message), this);
    webkit_user_content_manager_register_script_message_handler(content_, kHandlerName);

    WebKitSettings* settings = webkit_settings_new_with_settings(
        "javascript-can-open-windows-automatically", FALSE, "allow-file-access-from-file-urls",
        FALSE, "allow-universal-access-from-file-urls", FALSE, "enable-developer-extras",
        g_getenv("QUORVEL_DEVTOOLS") != nullptr, "enable-back-forward-navigation-gestures", FALSE,
        nullptr);
    if (g_getenv("QUORVEL_WEBVIEW_CONSOLE") != nullptr) {
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    }
    view_ = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content_, "settings",
        settings, "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_ref_sink(view_);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebviewHost::on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&WebviewHost::on_load_changed), this);
    // Without this the window keeps the dead page's last picture and answers no click.
    recovery_ =
        std::make_unique<RendererRecovery>(options_.clock ? options_.clock : SystemClock::shared());
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(&WebviewHost::on_web_process_terminated), this);
    // Connected before WebKit's own handlers, which still run: the page keeps its HTML drag
    // events, and the navigation guard refuses the file:// load a drop would start.
    g_signal_connect(view_, "drag-drop", G_CALLBACK(&WebviewHost::on_drag_drop), this);
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(&WebviewHost::on_drag_data_received),
                     this);
}

// Releases in reverse order of creation: the view first, then the content manager and the context
// it was built on.
WebviewHost::~WebviewHost() {
    if (view_ != nullptr) g_object_unref(view_);
    if (content_ != nullptr) g_object_unref(content_);
    if (context_ != nullptr) g_object_unref(context_);
}

void WebviewHost::load_start_page() {
    webkit_web_view_load_uri(view_, kStartUrl);
}

// An event nobody listens for is dropped before its script is built. The null world name makes the
// script run in the page's own world, and with no callback the result is not awaited.
void WebviewHost::deliver_event(const std::string& event, const std::string& payload_json) {
    if (!listeners_.has(event)) return;
    const std::string script = event_delivery_script(event, payload_json);
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Answers one request of the asset scheme. The URI must be on our origin and its path must be in
// the table; both misses end in the same "not found" error, so the load fails instead of hanging.
// A hit is sent as a memory stream with the page's security headers.
void WebviewHost::serve_asset(WebKitURISchemeRequest* request, gpointer self_ptr) {
    auto* self = static_cast<WebviewHost*>(self_ptr);
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<ServedAsset> served;
    if (is_own_origin(uri)) served = serve_asset_path(self->assets_, asset_path_from_uri(uri));
    if (!served) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // Read before the move below, which leaves the served string without its contents.
    const gsize size = served->bytes.size();
    // The asset is moved to the heap and not copied again. The GBytes deletes it when the last
    // reference is gone, which may be long after this function returns, as the stream and the
    // response keep it alive.
    auto* body = new std::string(std::move(served->bytes));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy",
                                page_content_security_policy().c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// Entry point of each bridge call. Returning TRUE on both paths tells WebKit that the reply is
// taken care of, even though the answer comes later through the queue. A value that is not a
// string leaves the message empty, and the parser decides what becomes of it.
gboolean WebviewHost::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                        WebKitScriptMessageReply* reply, gpointer self_ptr) {
    auto* self = static_cast<WebviewHost*>(self_ptr);
    std::string message;
    if (jsc_value_is_string(value)) {
        gchar* text = jsc_value_to_string(value);
        message = text;
        g_free(text);
    }
    // Read once: a message can carry megabytes (a stored value), and this is the GTK thread.
    auto call = parse_bridge_message(message);
    // Created before the parse result is checked, so that a malformed message is rejected through
    // the same path as a failed command. It is shared with the router, and the last owner to drop
    // it triggers the fallback answer.
    auto answer = std::make_shared<ScriptReply>(reply, jsc_value_get_context(value), self->queue_,
                                                call ? call->name : std::string("?"));
    if (!call) {
        answer->reject(std::move(call.error()));
        return TRUE;
    }
    // This is the address of the view, not of a frame. A null address counts as foreign.
    const char* uri = webkit_web_view_get_uri(self->view_);
    // Messages count as our page's only while the view shows our origin.
    const CallerInfo caller{self->options_.window_label, uri != nullptr && is_own_origin(uri)};
    self->router_.route(call->name, std::move(call->args), caller, answer);
    return TRUE;
}

// The value belongs to the result and is not released here, unlike the converted text, which is
// ours to free.
void WebviewHost::on_stray_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                   gpointer) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    std::string message;
    if (jsc_value_is_string(value)) {
        gchar* text = jsc_value_to_string(value);
        message = text;
        g_free(text);
    }
    log::warn(kTarget, "bridge message refused: it came from a frame, not through the bridge ({})",
              log_excerpt(command_name_of(message)));
}

// Decides on loads and responses. TRUE means the decision has been made here; FALSE, given only
// for a response WebKit can display, leaves it to WebKit's default. Own-origin navigations are
// used, and whatever else asks to navigate or open a window is ignored, with the link possibly
// handed to the shell.
gboolean WebviewHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer self_ptr) {
    auto* self = static_cast<WebviewHost*>(self_ptr);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
            webkit_policy_decision_ignore(decision);  // no downloads
            return TRUE;
        }
        return FALSE;
    }
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const std::string uri = webkit_uri_request_get_uri(request);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_origin(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Another origin, in any frame, or a new window: never inside the app. Links the shell may
    // open go to the user's default handler instead.
    const bool user_link =
        webkit_navigation_action_is_user_gesture(action) ||
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    // All three conditions are needed. A clicked https link goes to the callback, but a script
    // that redirects to the same address without a user gesture only leaves a warning, so the page
    // cannot open the browser by itself.
    if (user_link && shell_open_allowed(uri) && self->on_external_link) {
        self->on_external_link(uri);
    } else {
        log::warn(kTarget, "navigation refused: {}", uri);
    }
    // Reached for handed-over links too: the view stays on its current page while the other
    // program opens the target.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Committed comes before finished within a load. The listeners are cleared before the callback
// runs, so an event delivered from inside it finds no listener of the old page.
void WebviewHost::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self_ptr) {
    auto* self = static_cast<WebviewHost*>(self_ptr);
    if (event == WEBKIT_LOAD_COMMITTED) {
        self->listeners_.clear();  // the old page's listeners are gone
        if (self->on_page_committed) self->on_page_committed();
    } else if (event == WEBKIT_LOAD_FINISHED && self->on_page_loaded) {
        self->on_page_loaded();
    }
}

void WebviewHost::on_web_process_terminated(WebKitWebView*,
                                            WebKitWebProcessTerminationReason reason,
                                            gpointer self_ptr) {
    auto* self = static_cast<WebviewHost*>(self_ptr);
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                      : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API   ? "was ended"
                                                                         : "crashed";
    // Nothing the dead page listened for is there any more.
    self->listeners_.clear();
    if (self->recovery_->on_terminated() == RendererRecovery::Step::Reload) {
        log::error(kTarget, "the page's web process {}; reloading the page ({} of {} within {} s)",
                   why, self->recovery_->recent(), RendererRecovery::kReloadLimit,
                   RendererRecovery::kWindow.count());
        webkit_web_view_reload(self->view_);
        return;
    }
    log::error(kTarget,
               "the page's web process {} again; it ended more than {} times within {} s, "
               "showing the error page",
               why, RendererRecovery::kReloadLimit, RendererRecovery::kWindow.count());
    const std::string page = renderer_error_page();
    webkit_web_view_load_alternate_html(self->view_, page.c_str(), kStartUrl, nullptr);
}

// Only notes that the next data to arrive belongs to a real drop. FALSE lets the remaining
// handlers see the signal, and on_drag_data_received consumes the flag.
gboolean WebviewHost::on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint,
                                   gpointer self_ptr) {
    static_cast<WebviewHost*>(self_ptr)->drop_pending_ = true;
    return FALSE;
}

void WebviewHost::on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint,
                                        GtkSelectionData* data, guint, guint, gpointer self_ptr) {
    auto* self = static_cast<WebviewHost*>(self_ptr);
    if (!self->drop_pending_) return;  // data asked for while hovering
    // Reset at once, so one drop is reported at most once even if more data arrives for it.
    self->drop_pending_ = false;
    std::vector<std::string> paths;
    // Null when the dropped data holds no URI list, such as plain text; the path list then stays
    // empty and the callback is not called.
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
        for (gchar** u = uris; *u != nullptr; ++u) {
            if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
                paths.emplace_back(path);
                g_free(path);
            }
        }
        g_strfreev(uris);
    }
    if (!paths.empty() && self->on_files_dropped) self->on_files_dropped(std::move(paths));
}

}  // namespace quorvel
