#pragma once
// The desktop facilities behind the framework commands: events to the page, notifications and
// the default handler for links.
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

// Desktop notifications through libnotify (the freedesktop notification service).
class LibnotifyNotifier final : public Notifier {
  public:
    explicit LibnotifyNotifier(const std::string& app_name);
    ~LibnotifyNotifier() override;
    tl::expected<void, std::string> notify(const std::string& title,
                                           const std::string& body) override;
};

// The user's default handler for a URI, through GIO (no shell involved).
class GioUriLauncher final : public UriLauncher {
  public:
    tl::expected<void, std::string> launch(const std::string& uri) override;
};

}  // namespace quorvel
