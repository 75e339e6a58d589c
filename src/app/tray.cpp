#include "app/tray.h"

#include <fstream>

#include <libayatana-appindicator/app-indicator.h>

#include "app/main_window.h"

namespace quorvel {

struct Tray::Impl {
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    std::function<void(std::string_view)> on_menu;

    ~Impl() {
        if (indicator != nullptr) g_object_unref(indicator);
        if (menu != nullptr) g_object_unref(menu);
    }
};

namespace {

GtkWidget* menu_item(const char* label, const char* id, Tray::Impl* impl) {
    GtkWidget* item = gtk_menu_item_new_with_label(label);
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
    GtkWidget* show = menu_item("Open Quorvel", "show", impl);
    GtkWidget* quit = menu_item("Exit Quorvel", "quit", impl);
    gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu), show);
    gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu), quit);
    gtk_widget_show_all(impl->menu);

    impl->indicator = app_indicator_new_with_path("com.brightwell.quorvel", "quorvel-tray",
                                                  APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                  icon_dir.string().c_str());
    if (impl->indicator == nullptr) return tl::unexpected(std::string("cannot create tray icon"));
    app_indicator_set_title(impl->indicator, "Quorvel");
    app_indicator_set_icon_full(impl->indicator, "quorvel-tray", "Quorvel");
    app_indicator_set_menu(impl->indicator, GTK_MENU(impl->menu));
    app_indicator_set_secondary_activate_target(impl->indicator, show);
    app_indicator_set_status(impl->indicator, APP_INDICATOR_STATUS_ACTIVE);
    return tray;
}

Tray::~Tray() = default;

TrayHostWatch::TrayHostWatch() {
    watch_id_ = g_bus_watch_name(
        G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
            static_cast<TrayHostWatch*>(self)->present_ = true;
        },
        +[](GDBusConnection*, const gchar*, gpointer self) {
            static_cast<TrayHostWatch*>(self)->present_ = false;
        },
        this, nullptr);
}

TrayHostWatch::~TrayHostWatch() {
    if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
}

}  // namespace quorvel
