#pragma once
// Window "main": built from the manifest, holding the web view, with its saved state restored
// at start and recorded at exit.
#include <filesystem>
#include <functional>

#include <gtk/gtk.h>

#include "app/app_context.h"
#include "app/window_lifecycle.h"
#include "app/window_state.h"
#include "webview/webview_host.h"

namespace quorvel {

// Decodes a PNG held in memory; null when it is not a readable PNG.
GdkPixbuf* pixbuf_from_png(std::string_view png);

class MainWindow final : public WindowControl {
  public:
    MainWindow(const ApplicationContext& ctx, GtkApplication* app, WebviewHost& web,
               std::filesystem::path state_file);
    ~MainWindow() override;

    GtkWindow* gtk() const { return window_; }

    bool show() override;
    bool hide() override;
    bool minimize() override;
    bool unminimize() override;
    bool set_focus() override;

    // Shown, minimized or not; false once hidden to the tray.
    bool visible() const;
    // Maps a hidden window straight into the task bar, never on screen first.
    void show_minimized();

    // A close request from the window manager; the window stays until the handler acts.
    std::function<void()> on_close_request;

    // Records size, position and the flags in the state file.
    void save_state();

  private:
    void restore_state();
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);

    const ApplicationContext& ctx_;
    GtkWindow* window_ = nullptr;
    std::filesystem::path state_file_;
    SavedWindowState normal_;  // the last size and position while neither maximized nor full
    bool maximized_ = false;
    bool fullscreen_ = false;
};

}  // namespace quorvel
