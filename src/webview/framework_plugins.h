#pragma once
// The framework commands the page calls ("plugin:window|hide", "plugin:dialog|open", ...),
// implemented over small interfaces so they run in tests without a display.
#include <functional>
#include <string>

#include <tl/expected.hpp>

#include "platform/file_dialogs.h"
#include "update/updater.h"
#include "webview/bridge_router.h"
#include "webview/shell_open.h"
#include "webview/window_control.h"

namespace quorvel {

class Notifier {
  public:
    using Done = std::function<void(tl::expected<void, std::string>)>;
    virtual ~Notifier() = default;
    // Answers through `done` once the notification service has, on the GTK main thread.
    virtual void notify(const std::string& title, const std::string& body, Done done) = 0;
};

struct FrameworkServices {
    std::string window_label = "main";
    WindowControl* window = nullptr;
    // Whether a tray host shows the tray icon; unset: assumed so.
    std::function<bool()> tray_host;
    EventListeners* listeners = nullptr;
    // Hands an event the page emitted to every listener of its name.
    std::function<void(const std::string& event, std::string payload_json)> broadcast;
    ExitRequest exit;
    // The page takes over the decision on close requests (until it reloads).
    std::function<void()> route_close_to_page;
    // The page has taken a held close request in hand (its close warning shows).
    std::function<void()> close_request_answered;
    std::function<void()> relaunch;
    FileDialogs* dialogs = nullptr;
    Notifier* notifier = nullptr;
    UriLauncher* launcher = nullptr;
    UpdateService* updater = nullptr;
};

// The event that carries an update download's progress to the page, payload one of
//   {"event": "Started", "data": {"contentLength": <bytes> or null}}
//   {"event": "Progress", "data": {"chunkLength": <bytes>}}
//   {"event": "Finished"}
inline constexpr const char* kUpdateProgressEvent = "updater-download-progress";

// Adds every natively implemented framework command to `router`. `services` must outlive it.
void add_framework_plugins(BridgeRouter& router, const FrameworkServices& services);

}  // namespace quorvel
