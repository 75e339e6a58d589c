#pragma once
// The running desktop application: single-instance hand-off, window "main" with the page, the
// command bridge, the tray and the exit paths.
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "app/app_context.h"
#include "app/core_links.h"
#include "app/desktop_services.h"
#include "app/gtk_file_dialogs.h"
#include "app/main_window.h"
#include "app/tray.h"
#include "commands/command_table.h"
#include "webview/framework_plugins.h"
#include "webview/webview_host.h"

namespace quorvel {

struct ShellOptions {
    std::vector<std::string> args;  // the full command line, program path first
    bool automation = false;        // WebKitWebDriver may drive the window (tests)
};

class Shell {
  public:
    Shell(GtkApplication* app, std::unique_ptr<ApplicationContext> ctx,
          std::shared_ptr<AppState> state, ShellOptions options);
    ~Shell();

    // Runs the event loop; returns the exit code that was requested.
    int run();

    // The application's exit with `code`: records the window state and ends the event loop.
    void exit(int code);
    // Starts a fresh copy of the program, then exits.
    void relaunch();

    WindowControl* main_window() { return window_.get(); }

  private:
    friend tl::expected<void, std::string> setup_app(Shell& shell);

    static void on_activate(GApplication*, gpointer self);
    void create_window();
    void on_close_request();
    // Something on the desktop shows our tray icon, so a window hidden to the tray can return.
    bool tray_host_present() const;
    // A tray host came or went. Once the last one has gone, nothing could show a window hidden
    // to the tray again: it comes back minimized.
    void on_tray_host_change();
    void enable_automation();

    GtkApplication* app_;
    std::unique_ptr<ApplicationContext> ctx_;
    std::shared_ptr<AppState> state_;
    ShellOptions options_;
    int exit_code_ = 0;
    bool started_ = false;
    bool tray_host_seen_ = false;  // tray_host_present() at the last change

    std::shared_ptr<MainThreadQueue> queue_;
    std::unique_ptr<GtkFileDialogs> dialogs_;
    std::unique_ptr<WebviewHost> web_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<CloseHold> close_hold_;
    std::shared_ptr<ShellAppHandle> handle_;
    std::unique_ptr<DbusNotifier> notifier_;
    GioUriLauncher launcher_;
    std::unique_ptr<UpdateService> updater_;
    FrameworkServices services_;
    std::shared_ptr<SidecarClient> sidecar_;
    std::unique_ptr<AppCommands> commands_;
    std::unique_ptr<Tray> tray_;
    std::unique_ptr<TrayHostWatch> tray_host_;
};

// The setup hook: log, banner, sidecar, handles, re-authentication, refresh daemon, tray.
tl::expected<void, std::string> setup_app(Shell& shell);

// The program's entry: everything from the command line to the end of the event loop.
int run(int argc, char** argv);

}  // namespace quorvel
