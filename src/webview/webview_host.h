#pragma once
// The web view of window "main": our asset scheme, the command bridge, the navigation guard and
// native file drops. Only this file and its siblings in webview/ and app/ touch WebKit.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "webview/asset_table.h"
#include "webview/bridge_router.h"
#include "webview/main_thread.h"
#include "webview/renderer_recovery.h"

namespace quorvel {

inline constexpr const char* kAssetScheme = "quorvel";
inline constexpr const char* kPageOrigin = "quorvel://localhost";
inline constexpr const char* kStartUrl = "quorvel://localhost/";

// True when `uri` belongs to our own page's origin.
bool is_own_origin(std::string_view uri);

class WebviewHost {
  public:
    struct Options {
        std::filesystem::path data_dir;  // local storage, IndexedDB: kept across runs
        std::filesystem::path cache_dir;
        bool automation = false;  // the view may be driven by WebKitWebDriver
        std::string window_label = "main";
        // Counts the web process's deaths (the real clock unless a test gives one).
        std::shared_ptr<const Clock> clock;
    };

    WebviewHost(Options options, const EmbeddedAssetTable& assets,
                std::shared_ptr<MainThreadQueue> queue, const GrantTable& grants);
    ~WebviewHost();
    WebviewHost(const WebviewHost&) = delete;
    WebviewHost& operator=(const WebviewHost&) = delete;

    GtkWidget* widget() const { return GTK_WIDGET(view_); }
    WebKitWebView* view() const { return view_; }
    WebKitWebContext* context() const { return context_; }

    BridgeRouter& router() { return router_; }
    EventListeners& listeners() { return listeners_; }

    void load_start_page();

    // Main thread only: hands one event to the page's listeners of `event`.
    void deliver_event(const std::string& event, const std::string& payload_json);

    // Files dropped on the view (paths); the shell turns them into the "drag-drop" event.
    std::function<void(std::vector<std::string>)> on_files_dropped;
    // Links to other origins that the shell-open pattern admits.
    std::function<void(const std::string& uri)> on_external_link;
    // The first paint of our page (the benchmark and the black-box test read the log line).
    std::function<void()> on_page_loaded;
    // A new document replaced the old one (reload, or a crashed web process restarted).
    std::function<void()> on_page_committed;

  private:
    static void serve_asset(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer self);
    static void on_stray_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                 gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer self);
    static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self);
    static void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*,
                                      guint, guint, gpointer self);

    Options options_;
    const EmbeddedAssetTable& assets_;
    std::shared_ptr<MainThreadQueue> queue_;
    BridgeRouter router_;
    EventListeners listeners_;
    WebKitWebContext* context_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool drop_pending_ = false;
    std::unique_ptr<RendererRecovery> recovery_;
};

}  // namespace quorvel
