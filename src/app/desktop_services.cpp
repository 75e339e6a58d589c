#include "app/desktop_services.h"

#include <gio/gio.h>
#include <libnotify/notify.h>

namespace quorvel {

tl::expected<void, std::string> ShellAppHandle::emit_json(std::string_view event,
                                                          std::string payload_json) {
    if (!open_->load()) return tl::unexpected(std::string("the application is shutting down"));
    // The payload is written into a script for the page, so it must be exactly one JSON value.
    if (!payload_json.empty() && !Json::accept(payload_json)) {
        return tl::unexpected(std::string("event payload is not valid JSON"));
    }
    queue_->post([deliver = deliver_, open = open_, name = std::string(event),
                  payload = std::move(payload_json)] {
        if (open->load()) (*deliver)(name, payload);
    });
    return {};
}

LibnotifyNotifier::LibnotifyNotifier(const std::string& app_name) {
    notify_init(app_name.c_str());
}

LibnotifyNotifier::~LibnotifyNotifier() {
    if (notify_is_initted()) notify_uninit();
}

tl::expected<void, std::string> LibnotifyNotifier::notify(const std::string& title,
                                                          const std::string& body) {
    NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    GError* error = nullptr;
    const bool shown = notify_notification_show(n, &error);
    g_object_unref(n);
    if (!shown) {
        std::string text = error != nullptr ? error->message : "notification not shown";
        if (error != nullptr) g_error_free(error);
        return tl::unexpected(text);
    }
    return {};
}

tl::expected<void, std::string> GioUriLauncher::launch(const std::string& uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        std::string text = error != nullptr ? error->message : "no default handler";
        if (error != nullptr) g_error_free(error);
        return tl::unexpected(text);
    }
    return {};
}

}  // namespace quorvel
