#pragma once
// The desktop facilities behind the framework commands: events to the page, notifications and
// the default handler for links.
#include <gio/gio.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "common/app_handle.h"
#include "webview/framework_plugins.h"
#include "webview/main_thread.h"
#include "webview/shell_open.h"

namespace quorvel {

// The running application as commands and tasks see it. Events go through the main-thread
// queue, so listeners get them in emission order and behind earlier command answers.
class ShellAppHandle final : public AppHandle {
  public:
    using Deliver = std::function<void(const std::string& event, const std::string& payload)>;

    ShellAppHandle(std::shared_ptr<MainThreadQueue> queue, Deliver deliver, FileDialogs* dialogs)
        : queue_(std::move(queue)),
          deliver_(std::make_shared<Deliver>(std::move(deliver))),
          dialogs_(dialogs) {}

    tl::expected<void, std::string> emit_json(std::string_view event,
                                              std::string payload_json) override;
    FileDialogs* file_dialogs() override { return dialogs_; }

    // At exit: later events are refused instead of reaching a page that is going away.
    void close() { open_->store(false); }

  private:
    std::shared_ptr<MainThreadQueue> queue_;
    std::shared_ptr<Deliver> deliver_;
    std::shared_ptr<std::atomic<bool>> open_ = std::make_shared<std::atomic<bool>>(true);
    FileDialogs* dialogs_;
};

// Desktop notifications through the freedesktop notification service, on the application's own
// session-bus connection. Each one is a single asynchronous call: a burst of new faxes costs one
// message apiece, and a slow or missing service never holds the window.
class DbusNotifier final : public Notifier {
  public:
    // `bus` may be null (no session bus): every notification is then refused.
    DbusNotifier(GDBusConnection* bus, std::string app_name, std::string desktop_entry);
    ~DbusNotifier() override;
    void notify(const std::string& title, const std::string& body, Done done) override;

  private:
    GDBusConnection* bus_;
    std::string app_name_;
    std::string desktop_entry_;
};

// The user's default handler for a URI, through GIO (no shell involved).
class GioUriLauncher final : public UriLauncher {
  public:
    tl::expected<void, std::string> launch(const std::string& uri) override;
};

}  // namespace quorvel
