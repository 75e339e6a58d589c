#include "app/tray.h"

#include <fstream>

#include <libayatana-appindicator/app-indicator-enum-types.h>
#include <libayatana-appindicator/app-indicator.h>

#include "app/main_window.h"

namespace quorvel {

struct Tray::Impl {
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    GtkWidget* show_item = nullptr;
    // The fallback status icon while the indicator shows one (no StatusNotifierWatcher).
    GtkStatusIcon* status_icon = nullptr;
    std::string icon_file;
    std::function<void(std::string_view)> on_menu;
    std::function<void()> on_embedded_change;

    ~Impl() {
        // Either pointer can be null when create() returned early.
        if (indicator != nullptr) g_object_unref(indicator);
        if (menu != nullptr) g_object_unref(menu);
    }
};

namespace {

GtkWidget* menu_item(const char* label, const char* id, Tray::Impl* impl) {
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    // Only the pointer is stored, so `id` must outlive the item; the callers pass string literals.
    g_object_set_data(G_OBJECT(item), "quorvel-id", const_cast<char*>(id));
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* it, gpointer p) {
                         auto* impl = static_cast<Tray::Impl*>(p);
                         const char* id = static_cast<const char*>(
                             g_object_get_data(G_OBJECT(it), "quorvel-id"));
                         if (impl->on_menu) impl->on_menu(id);
                     }),
                     impl);
    return item;
}

// Without a StatusNotifierWatcher the indicator falls back to an XEmbed status icon. The
// library's own fallback shows an empty icon and then renames it and sets its image while the
// tray is embedding it; beside a real XEmbed tray GTK then prints "Gdk-CRITICAL ...
// gdk_window_thaw_toplevel_updates" on every start. Ours is shown whole, once, and keeps the
// library's clicks: either button opens the menu, the middle one restores the window.
struct QuorvelIndicator {
    AppIndicator parent;
};
struct QuorvelIndicatorClass {
    AppIndicatorClass parent_class;
};

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

G_DEFINE_TYPE(QuorvelIndicator, quorvel_indicator, APP_INDICATOR_TYPE)

constexpr const char* kImplKey = "quorvel-tray-impl";

void popup_menu(GtkStatusIcon* icon, guint button, guint32 time, Tray::Impl* impl) {
    gtk_menu_popup(GTK_MENU(impl->menu), nullptr, nullptr, gtk_status_icon_position_menu, icon,
                   button, time);
}

GtkStatusIcon* status_icon_fallback(AppIndicator* self) {
    auto* impl = static_cast<Tray::Impl*>(g_object_get_data(G_OBJECT(self), kImplKey));
    if (impl == nullptr) return nullptr;
    GtkStatusIcon* icon = gtk_status_icon_new_from_file(impl->icon_file.c_str());
    gtk_status_icon_set_title(icon, app_indicator_get_title(self));
    g_signal_connect(icon, "activate", G_CALLBACK(+[](GtkStatusIcon* icon, gpointer p) {
                         popup_menu(icon, 1, gtk_get_current_event_time(),
                                    static_cast<Tray::Impl*>(p));
                     }),
                     impl);
    g_signal_connect(icon, "popup-menu",
                     G_CALLBACK(+[](GtkStatusIcon* icon, guint button, guint time, gpointer p) {
                         popup_menu(icon, button, time, static_cast<Tray::Impl*>(p));
                     }),
                     impl);
    g_signal_connect(icon, "button-release-event",
                     G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* event, gpointer p) -> gboolean {
                         if (event->button != 2) return FALSE;
                         gtk_widget_activate(static_cast<Tray::Impl*>(p)->show_item);
                         return TRUE;
                     }),
                     impl);
    // An XEmbed tray that quits takes our way back to a hidden window with it.
    g_signal_connect(icon, "notify::embedded", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer p) {
                         auto* impl = static_cast<Tray::Impl*>(p);
                         if (impl->on_embedded_change) impl->on_embedded_change();
                     }),
                     impl);
    impl->status_icon = icon;
    return icon;
}

void status_icon_unfallback(AppIndicator* self, GtkStatusIcon* icon) {
    auto* impl = static_cast<Tray::Impl*>(g_object_get_data(G_OBJECT(self), kImplKey));
    if (impl != nullptr && impl->status_icon == icon) impl->status_icon = nullptr;
    // The icon may outlive the tray by a reference GTK still holds.
    g_signal_handlers_disconnect_matched(icon, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, impl);
    gtk_status_icon_set_visible(icon, FALSE);
    g_object_unref(icon);
}

void quorvel_indicator_class_init(QuorvelIndicatorClass* klass) {
    klass->parent_class.fallback = status_icon_fallback;
    klass->parent_class.unfallback = status_icon_unfallback;
}

void quorvel_indicator_init(QuorvelIndicator*) {}

G_GNUC_END_IGNORE_DEPRECATIONS

AppIndicator* new_indicator(const std::filesystem::path& icon_dir, Tray::Impl* impl) {
    auto* categories =
        static_cast<GEnumClass*>(g_type_class_ref(APP_INDICATOR_TYPE_INDICATOR_CATEGORY));
    const GEnumValue* category =
        g_enum_get_value(categories, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    auto* indicator = static_cast<AppIndicator*>(
        g_object_new(quorvel_indicator_get_type(), "id", "com.brightwell.quorvel", "category",
                     category->value_nick, "icon-name", "quorvel-tray", "icon-theme-path",
                     icon_dir.string().c_str(), nullptr));
    g_type_class_unref(categories);
    // Before any reply of the bus can ask for the fallback.
    if (indicator != nullptr) g_object_set_data(G_OBJECT(indicator), kImplKey, impl);
    return indicator;
}

}  // namespace

tl::expected<std::unique_ptr<Tray>, std::string> Tray::create(
    std::string_view icon_png, const std::filesystem::path& icon_dir,
    std::function<void(std::string_view id)> on_menu) {
    GdkPixbuf* decoded = pixbuf_from_png(icon_png);
    if (decoded == nullptr) {
        g_error("Failed to decode tray icon PNG");  // fatal: the build embedded a broken image
    }
    g_object_unref(decoded);

    std::error_code ec;
    std::filesystem::create_directories(icon_dir, ec);
    const auto icon_file = icon_dir / "quorvel-tray.png";
    {
        std::ofstream out(icon_file, std::ios::binary | std::ios::trunc);
        out.write(icon_png.data(), static_cast<std::streamsize>(icon_png.size()));
        if (!out) return tl::unexpected("cannot write the tray icon to " + icon_file.string());
    }

    std::unique_ptr<Tray> tray(new Tray());
    tray->impl_ = std::make_unique<Impl>();
    Impl* impl = tray->impl_.get();
    impl->on_menu = std::move(on_menu);

    impl->menu = gtk_menu_new();
    g_object_ref_sink(impl->menu);
    impl->icon_file = icon_file.string();
    GtkWidget* show = menu_item("Open Quorvel", "show", impl);
    impl->show_item = show;
    GtkWidget* quit = menu_item("Exit Quorvel", "quit", impl);
    gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu), show);
    gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu), quit);
    gtk_widget_show_all(impl->menu);

    impl->indicator = new_indicator(icon_dir, impl);
    if (impl->indicator == nullptr) return tl::unexpected(std::string("cannot create tray icon"));
    app_indicator_set_title(impl->indicator, "Quorvel");
    app_indicator_set_icon_full(impl->indicator, "quorvel-tray", "Quorvel");
    app_indicator_set_menu(impl->indicator, GTK_MENU(impl->menu));
    app_indicator_set_secondary_activate_target(impl->indicator, show);
    app_indicator_set_status(impl->indicator, APP_INDICATOR_STATUS_ACTIVE);
    return tray;
}

// Defined here because destroying impl_ needs the complete Impl type.
Tray::~Tray() = default;

bool Tray::embedded() const {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    return impl_->status_icon != nullptr && gtk_status_icon_is_embedded(impl_->status_icon);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

void Tray::set_on_embedded_change(std::function<void()> fn) {
    impl_->on_embedded_change = std::move(fn);
}

TrayHostWatch::TrayHostWatch() {
    watch_id_ = g_bus_watch_name(
        G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
            static_cast<TrayHostWatch*>(self)->set_present(true);
        },
        +[](GDBusConnection*, const gchar*, gpointer self) {
            static_cast<TrayHostWatch*>(self)->set_present(false);
        },
        this, nullptr);
}

void TrayHostWatch::set_present(bool present) {
    if (present == present_) return;
    present_ = present;
    if (on_change) on_change();
}

TrayHostWatch::~TrayHostWatch() {
    if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
}

}  // namespace quorvel
