#include "app/main_window.h"

namespace quorvel {

// The caller owns the returned reference and must unref it.
GdkPixbuf* pixbuf_from_png(std::string_view png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) return nullptr;
    // A failed write already closes the loader, so close runs only after a good one. Closing also
    // reports a truncated image.
    const bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                            png.size(), nullptr) &&
                    gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    // The loader owns the pixbuf it returns, so a reference is taken before the loader goes.
    if (pixbuf != nullptr) g_object_ref(pixbuf);
    g_object_unref(loader);
    return pixbuf;
}

MainWindow::MainWindow(const ApplicationContext& ctx, GtkApplication* app, WebviewHost& web,
                       std::filesystem::path state_file)
    : ctx_(ctx), state_file_(std::move(state_file)) {
    const WindowConfig& cfg = ctx.manifest.window;
    window_ = GTK_WINDOW(gtk_application_window_new(app));
    // This extra reference keeps the pointer valid even after GTK destroys the window; the
    // destructor gives it back.
    g_object_ref(window_);
    gtk_window_set_title(window_, cfg.title.c_str());
    gtk_window_set_resizable(window_, cfg.resizable);
    GdkGeometry hints{};
    hints.min_width = cfg.min_width;
    hints.min_height = cfg.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (GdkPixbuf* icon = pixbuf_from_png(ctx.window_icon_png)) {
        gtk_window_set_icon(window_, icon);
        g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(window_), web.widget());
    g_signal_connect(window_, "delete-event", G_CALLBACK(&MainWindow::on_delete), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(&MainWindow::on_configure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(&MainWindow::on_window_state), this);
    // Runs after the handlers are connected, so they see the changes it causes, and before the
    // window is shown, so it does not first appear elsewhere.
    restore_state();
    gtk_widget_show_all(GTK_WIDGET(window_));
    if (cfg.focus) gtk_window_present(window_);
}

MainWindow::~MainWindow() {
    if (window_ != nullptr) {
        gtk_widget_destroy(GTK_WIDGET(window_));
        g_object_unref(window_);
    }
}

void MainWindow::restore_state() {
    const WindowConfig& cfg = ctx_.manifest.window;
    SavedWindowState state;
    state.width = cfg.width;
    state.height = cfg.height;
    const WindowStates saved = read_window_states(state_file_);
    const bool have_saved = saved.count(cfg.label) != 0;
    if (have_saved) {
        std::vector<ScreenArea> monitors;
        GdkDisplay* display = gdk_display_get_default();
        // Without a display the list stays empty, and the clamping below gets no monitors.
        for (int i = 0; display != nullptr && i < gdk_display_get_n_monitors(display); ++i) {
            GdkRectangle r;
            gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &r);
            monitors.push_back({r.x, r.y, r.width, r.height});
        }
        state = clamp_window_state(saved.at(cfg.label), monitors, cfg.min_width, cfg.min_height);
    }
    gtk_window_set_default_size(window_, state.width, state.height);
    // Seeds normal_ for a window that starts maximized: on_configure skips it, and save_state()
    // would otherwise lose the restored size.
    normal_ = state;
    // A position counts only when both coordinates are present; with just one, the window is
    // centered if the manifest asks for it.
    if (state.x && state.y) {
        gtk_window_move(window_, *state.x, *state.y);
    } else if (cfg.center) {
        gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    }
    gtk_window_set_decorated(window_, state.decorated);
    if (state.maximized) gtk_window_maximize(window_);
    if (state.fullscreen) gtk_window_fullscreen(window_);
}

void MainWindow::save_state() {
    // The file is read again so that entries under other labels survive the write.
    WindowStates states = read_window_states(state_file_);
    // A 1200x800 window maximized to 1920x1080 is saved as 1200x800 with the maximized flag, so
    // unmaximizing after a restart has a size to return to.
    SavedWindowState s = normal_;
    s.maximized = maximized_;
    s.fullscreen = fullscreen_;
    s.visible = gtk_widget_get_visible(GTK_WIDGET(window_));
    s.decorated = gtk_window_get_decorated(window_);
    states[ctx_.manifest.window.label] = s;
    write_window_states(state_file_, states);
}

bool MainWindow::show() {
    gtk_widget_show(GTK_WIDGET(window_));
    return true;
}

bool MainWindow::hide() {
    gtk_widget_hide(GTK_WIDGET(window_));
    return true;
}

bool MainWindow::minimize() {
    gtk_window_iconify(window_);
    return true;
}

bool MainWindow::unminimize() {
    gtk_window_deiconify(window_);
    return true;
}

bool MainWindow::visible() const {
    return gtk_widget_get_visible(GTK_WIDGET(window_));
}

void MainWindow::show_minimized() {
    // Iconified while unmapped, GTK maps the window in the iconic state.
    gtk_window_iconify(window_);
    gtk_widget_show(GTK_WIDGET(window_));
}

bool MainWindow::set_focus() {
    gtk_window_present(window_);
    return true;
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self_ptr) {
    auto* self = static_cast<MainWindow*>(self_ptr);
    // The application's exit path destroys the window itself, after recording its state.
    if (!self->on_close_request) return FALSE;
    self->on_close_request();
    // TRUE stops GTK's default handling, which would destroy the window.
    return TRUE;
}

gboolean MainWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self_ptr) {
    auto* self = static_cast<MainWindow*>(self_ptr);
    if (!self->maximized_ && !self->fullscreen_) {
        int x, y, w, h;
        gtk_window_get_position(self->window_, &x, &y);
        gtk_window_get_size(self->window_, &w, &h);
        self->normal_.x = x;
        self->normal_.y = y;
        self->normal_.width = w;
        self->normal_.height = h;
    }
    return FALSE;
}

gboolean MainWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self_ptr) {
    auto* self = static_cast<MainWindow*>(self_ptr);
    // new_window_state is the full set of flags, not a change, so a cleared bit also resets the
    // member.
    self->maximized_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    self->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
}

}  // namespace quorvel
