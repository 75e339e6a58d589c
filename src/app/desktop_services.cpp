/*
 * Connects the application to the desktop: page events, notifications and link opening. Events are
 * checked on the calling thread and delivered later from the main-thread queue. Notifications are
 * asynchronous D-Bus calls that report through a callback, while opening a link returns its result
 * directly.
 */
#include "app/desktop_services.h"

#include <gio/gio.h>

namespace quorvel {

tl::expected<void, std::string> ShellAppHandle::emit_json(std::string_view event,
                                                          std::string payload_json) {
    if (!open_->load()) return tl::unexpected(std::string("the application is shutting down"));
    // The payload is written into a script for the page, so it must be exactly one JSON value.
    if (!payload_json.empty() && !Json::accept(payload_json)) {
        return tl::unexpected(std::string("event payload is not valid JSON"));
    }
    // Captures shared pointers and copies rather than `this`, so a queued event stays valid after
    // the handle is gone. Success means queued, not delivered.
    queue_->post([deliver = deliver_, open = open_, name = std::string(event),
                  payload = std::move(payload_json)] {
        // Checked again because close() may have run since the post; the event is then dropped
        // silently.
        if (open->load()) (*deliver)(name, payload);
    });
    return {};
}

DbusNotifier::DbusNotifier(GDBusConnection* bus, std::string app_name, std::string desktop_entry)
    : bus_(bus != nullptr ? G_DBUS_CONNECTION(g_object_ref(bus)) : nullptr),
      app_name_(std::move(app_name)),
      desktop_entry_(std::move(desktop_entry)) {}

DbusNotifier::~DbusNotifier() {
    if (bus_ != nullptr) g_object_unref(bus_);
}

void DbusNotifier::notify(const std::string& title, const std::string& body, Done done) {
    // Here `done` runs before notify returns; otherwise it runs once the call completes.
    if (bus_ == nullptr) return done(tl::unexpected(std::string("no session bus")));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(desktop_entry_.c_str()));
    // Id 0 asks for a new notification rather than replacing one, the null builder stands for an
    // empty action list, and -1 leaves the expiry to the service.
    GVariant* args = g_variant_new("(susssasa{sv}i)", app_name_.c_str(), 0u, desktop_entry_.c_str(),
                                   title.c_str(), body.c_str(), nullptr, &hints, -1);
    g_dbus_connection_call(
        bus_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify", args, G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes back the heap copy made for this call, so each return path frees it.
            std::unique_ptr<Done> done(static_cast<Done*>(data));
            GError* error = nullptr;
            GVariant* reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (reply == nullptr) {
                std::string text = error != nullptr ? error->message : "notification not shown";
                if (error != nullptr) g_error_free(error);
                (*done)(tl::unexpected(text));
                return;
            }
            g_variant_unref(reply);
            (*done)({});
        },
        new Done(std::move(done)));
}

// GIO's error text is copied before the error is freed.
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
