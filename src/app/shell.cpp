#include "app/shell.h"

#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <glib-unix.h>

#include "app/command_line.h"
#include "app/core_links.h"
#include "common/log.h"
#include "common/version.h"
#include "platform/private_files.h"
#include "platform/update_installer.h"
#include "update/updater.h"

extern char** environ;

namespace quorvel {

namespace {

constexpr const char* kTarget = "quorvel";
// Used both to ask whether the page listens and to emit the event, so the two cannot drift apart.
constexpr const char* kCloseRequestedEvent = "window-close-requested";

// A one-shot timer of the GTK main loop.
void start_main_loop_timer(std::chrono::milliseconds delay, std::function<void()> fn) {
    // The function object lives on the heap because the timer fires after this call returns. GLib
    // calls the last argument when the source goes away, which frees it whether or not the timer
    // has fired.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        +[](gpointer f) -> gboolean {
            (*static_cast<std::function<void()>*>(f))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        +[](gpointer f) { delete static_cast<std::function<void()>*>(f); });
}

// The web view draws a select's list as a GTK tree view in a pop-up of this process. The default
// theme marks the chosen row with white on a mid blue (3.8:1), too faint for text read at a
// counter; a darker blue of the same hue keeps the look at 6.3:1. It applies to this process's
// other lists too (the file choosers), where it reads as well.
void use_readable_list_selection() {
    GdkScreen* screen = gdk_screen_get_default();
    // Without a default screen there is nothing to style, so the theme's own colors stay.
    if (screen == nullptr) return;
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(
        css, "treeview.view:selected { background-color: #1a5fb4; color: #ffffff; }", -1, nullptr);
    // Application priority ranks above the theme, so this rule wins over the theme's selection
    // color.
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

std::filesystem::path app_folder(const char* base) {
    return std::filesystem::path(base) / "com.brightwell.quorvel";
}

}  // namespace

// Only connects the signal; the window and services wait for the first activation inside run().
Shell::Shell(GtkApplication* app, std::unique_ptr<ApplicationContext> ctx,
             std::shared_ptr<AppState> state, ShellOptions options)
    : app_(app), ctx_(std::move(ctx)), state_(std::move(state)), options_(std::move(options)) {
    g_signal_connect(app_, "activate", G_CALLBACK(&Shell::on_activate), this);
}

Shell::~Shell() {
    // Stops a download under way before the page's handles go.
    services_.updater = nullptr;
    updater_.reset();
    if (handle_) handle_->close();
    commands_.reset();
    if (sidecar_) stop_sidecar(sidecar_);
    tray_.reset();
    tray_host_.reset();
    window_.reset();
    web_.reset();
}

int Shell::run() {
    // With no stored arguments argv0 is null, and GApplication is given a count of 0 instead of 1.
    char* argv0 = options_.args.empty() ? nullptr : options_.args[0].data();
    char* argv[] = {argv0, nullptr};
    // A terminal's Ctrl+C or a session logout ends the program like the tray's exit item.
    auto on_signal = +[](gpointer self) -> gboolean {
        static_cast<Shell*>(self)->exit(0);
        return G_SOURCE_REMOVE;
    };
    // GLib runs these callbacks from the main loop, not inside the signal handler, so exit() can
    // use GTK and write files.
    g_unix_signal_add(SIGTERM, on_signal, this);
    g_unix_signal_add(SIGINT, on_signal, this);
    // Our own arguments are read by run(); GApplication sees only the program name.
    const int status = g_application_run(G_APPLICATION(app_), argv0 ? 1 : 0, argv);
    // An error from GApplication wins; otherwise the code given to exit() is returned. A failed
    // setup, for example, gives status 0 and exit code 101, so 101 comes out.
    return status != 0 ? status : exit_code_;
}

void Shell::on_activate(GApplication*, gpointer self_ptr) {
    auto* self = static_cast<Shell*>(self_ptr);
    if (self->started_) {
        // A second launch handed over to us.
        on_second_instance(self->window_.get());
        return;
    }
    // Set before the work below, so an activation that arrives in the meantime cannot build a
    // second window.
    self->started_ = true;
    self->create_window();
    if (auto done = setup_app(*self); !done) {
        std::fprintf(stderr, "error while running the setup hook: %s\n", done.error().c_str());
        self->exit(101);
    }
}

void Shell::create_window() {
    queue_ = MainThreadQueue::create();
    dialogs_ = std::make_unique<GtkFileDialogs>(queue_);

    WebviewHost::Options web;
    web.data_dir = app_folder(g_get_user_data_dir()) / "webview";
    web.cache_dir = app_folder(g_get_user_cache_dir()) / "webview";
    // The web view's storage and our logs and window state are the user's alone; folders made
    // by earlier versions with the umask are narrowed too.
    for (const auto& folder :
         {app_folder(g_get_user_data_dir()), web.data_dir, app_folder(g_get_user_cache_dir()),
          web.cache_dir, app_folder(g_get_user_config_dir())}) {
        if (auto ec = make_private_folder(folder)) {
            log::warn(kTarget, "cannot make {} private: {}", folder.string(), ec.message());
        }
    }
    web.automation = options_.automation;
    web.window_label = ctx_->manifest.window.label;
    web_ = std::make_unique<WebviewHost>(web, *ctx_->assets, queue_, *ctx_->grants);

    window_ = std::make_unique<MainWindow>(*ctx_, app_, *web_,
                                           window_state_file(app_folder(g_get_user_config_dir())));
    dialogs_->set_parent(window_->gtk());
    window_->on_close_request = [this] { on_close_request(); };
    close_hold_ = std::make_unique<CloseHold>(
        &start_main_loop_timer, [this] { return web_->listeners().has(kCloseRequestedEvent); });

    handle_ = std::make_shared<ShellAppHandle>(
        queue_,
        [web = web_.get()](const std::string& event, const std::string& payload) {
            web->deliver_event(event, payload);
        },
        dialogs_.get());
    notifier_ =
        std::make_unique<DbusNotifier>(g_application_get_dbus_connection(G_APPLICATION(app_)),
                                       ctx_->manifest.product_name, ctx_->manifest.identifier);

    services_.window_label = ctx_->manifest.window.label;
    services_.window = window_.get();
    tray_host_ = std::make_unique<TrayHostWatch>();
    tray_host_->on_change = [this] { on_tray_host_change(); };
    services_.tray_host = [this] { return tray_host_present(); };
    services_.listeners = &web_->listeners();
    services_.broadcast = [this](const std::string& event, std::string payload) {
        handle_->emit_json(event, std::move(payload));
    };
    services_.exit = [this](int code) { exit(code); };
    services_.route_close_to_page = [this] { close_hold_->take(); };
    services_.close_request_answered = [this] { close_hold_->answered(); };
    services_.relaunch = [this] { relaunch(); };
    services_.dialogs = dialogs_.get();
    services_.notifier = notifier_.get();
    services_.launcher = &launcher_;
    updater_ = std::make_unique<BackgroundUpdater>(std::make_unique<Updater>(
        update_settings(state_->global.get()), system_update_installer()));
    services_.updater = updater_.get();
    add_framework_plugins(web_->router(), services_);
    commands_ = std::make_unique<AppCommands>(state_);
    commands_->set_app(handle_);
    web_->router().set_dispatch([this](const std::string& name, Json args, const ReplyPtr& reply) {
        return commands_->dispatch(name, std::move(args), reply);
    });

    web_->on_files_dropped = [this](std::vector<std::string> paths) {
        handle_->emit("drag-drop", Json{{"paths", paths}});
    };
    web_->on_external_link = [this](const std::string& uri) {
        if (auto opened = shell_open(launcher_, uri); !opened) {
            log::warn(kTarget, "could not open link: {}", opened.error());
        }
    };
    web_->on_page_loaded = [] { log::info("quorvel::webview", "page loaded"); };
    web_->on_page_committed = [this] { close_hold_->reset(); };

    if (options_.automation) enable_automation();
    web_->load_start_page();
}

void Shell::on_close_request() {
    close_hold_->on_close_request(
        close_to_tray_enabled(), tray_host_present(), *window_, [this](int code) { exit(code); },
        [this] { handle_->emit_json(kCloseRequestedEvent, "null"); });
}

bool Shell::tray_host_present() const {
    // An XEmbed tray with our status icon brings the window back as well as a watcher's panel.
    return tray_host_->present() || (tray_ && tray_->embedded());
}

void Shell::on_tray_host_change() {
    const bool present = tray_host_present();
    const bool gone = tray_host_seen_ && !present;
    tray_host_seen_ = present;
    if (!gone || !window_ || window_->visible()) return;
    window_->show_minimized();
    log::info(kTarget, "the tray host went away; the window hidden to the tray is shown minimized");
}

void Shell::exit(int code) {
    // Only stored here: run() returns it once the loop has ended, and a later call replaces it.
    exit_code_ = code;
    // The window still exists at this point, as it is destroyed only in the destructor. It is null
    // if exit comes before the first activation.
    if (window_) window_->save_state();
    if (handle_) handle_->close();
    g_application_quit(G_APPLICATION(app_));
}

void Shell::relaunch() {
    // Give up the single-instance name first, or the new copy would hand over to us and quit.
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_))) {
        // Waits at most 2000 ms for the bus. A failure leaves `r` null and the relaunch goes on.
        GVariant* r = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "ReleaseName", g_variant_new("(s)", ctx_->manifest.identifier.c_str()), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (r != nullptr) g_variant_unref(r);
    }
    std::vector<char*> argv;
    // The pointers refer to the strings in options_.args, which stay unchanged until the spawn
    // below. The new copy gets the same arguments, including the original argv[0].
    for (auto& a : options_.args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // From a package, the installed command: an update has just replaced the program.
    const std::string program = relaunch_program().string();
    pid_t pid;
    const int rc = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    // posix_spawn returns the error number itself and need not set errno, hence strerror(rc).
    if (rc != 0) log::error(kTarget, "relaunch failed: {}", std::strerror(rc));
    exit(0);
}

void Shell::enable_automation() {
    // WebKit emits this when an automation client opens a session; the handler names the
    // application to it and supplies the view.
    g_signal_connect(
        web_->context(), "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self_ptr) {
            auto* self = static_cast<Shell*>(self_ptr);
            WebKitApplicationInfo* info = webkit_application_info_new();
            webkit_application_info_set_name(info, self->ctx_->manifest.product_name.c_str());
            webkit_application_info_set_version(info, self->ctx_->package.major,
                                                self->ctx_->package.minor,
                                                self->ctx_->package.patch);
            webkit_automation_session_set_application_info(session, info);
            webkit_application_info_unref(info);
            // The session drives the main window's own view, not a new one.
            g_signal_connect(session, "create-web-view",
                             G_CALLBACK(+[](WebKitAutomationSession*, gpointer p) {
                                 return static_cast<Shell*>(p)->web_->view();
                             }),
                             self);
        }),
        this);
}

tl::expected<void, std::string> setup_app(Shell& shell) {
    if (auto started = start_log(); !started) return tl::unexpected(started.error());
    log::info(kTarget, "===== Quorvel starting =====");
    flush_early_log();

    shell.sidecar_ = start_sidecar_or_log(shell.handle_, shell.state_, *shell.commands_);
    if (shell.sidecar_) {
        shell.commands_->set_sidecar(shell.sidecar_);
        log::info(kTarget, "sidecar handle registered in the application state");
    }

    attach_app_handle(shell.state_, shell.handle_);

    if (reauth_switch_set(shell.options_.args)) clear_stored_credentials(*shell.state_);

    start_token_refresh_daemon(shell.state_);

    auto tray = Tray::create(
        shell.ctx_->window_icon_png,
        std::filesystem::path(g_get_user_runtime_dir()) / "com.brightwell.quorvel",
        [&shell](std::string_view id) {
            on_tray_menu_event(id, shell.main_window(), [&shell](int code) { shell.exit(code); });
        });
    if (!tray) return tl::unexpected(tray.error());
    shell.tray_ = std::move(*tray);
    shell.tray_->set_on_embedded_change([&shell] { shell.on_tray_host_change(); });
    return {};
}

int run(int argc, char** argv) {
    ShellOptions options;
    for (int i = 0; i < argc; ++i) options.args.emplace_back(argv[i]);
    const CommandLine line = parse_command_line(options.args);
    switch (line.action) {
        case CommandLine::Action::Help:
            std::fputs(command_line_help().c_str(), stdout);
            return 0;
        case CommandLine::Action::Version:
            std::printf("quorvel %s\n", QUORVEL_VERSION);
            return 0;
        case CommandLine::Action::Error:
            std::fprintf(stderr, "%s\n", line.error.c_str());
            return kUsageExitCode;
        case CommandLine::Action::Run:
            break;
    }
    options.automation = line.automation;

    // Without a display GTK would only print its own warning and end.
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr,
                     "quorvel: cannot open a display (DISPLAY=%s); start it from a desktop "
                     "session, or headless with: dbus-run-session -- xvfb-run -a quorvel\n",
                     std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
        return 1;
    }
    use_readable_list_selection();

    // Single instance first: a second launch hands over before any window, log or sidecar.
    GtkApplication* app =
        gtk_application_new("com.brightwell.quorvel", G_APPLICATION_DEFAULT_FLAGS);
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
        std::fprintf(stderr, "cannot register the application: %s\n", error->message);
        g_error_free(error);
        g_object_unref(app);
        return 1;
    }
    if (g_application_get_is_remote(G_APPLICATION(app))) {
        // Running a remote application activates the running copy (which restores its window),
        // flushes that call onto the bus before returning and leaves the bus name properly, so
        // the process neither exits before the hand-off is written nor warns at its end.
        const int status = g_application_run(G_APPLICATION(app), 0, nullptr);
        g_object_unref(app);
        return status;
    }

    auto state = create_app_state();

    std::string failure;
    auto ctx = build_context_on_thread(embedded_asset_table(), &failure);
    if (!ctx) {
        if (ctx.error() == ContextThreadError::ThreadCreate) {
            std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
            std::abort();
        }
        std::fprintf(stderr, "generated application context failed during creation: %s\n",
                     failure.c_str());
        g_object_unref(app);
        return 101;
    }

    int code;
    {
        Shell shell(app, std::move(*ctx), std::move(state), std::move(options));
        code = shell.run();
    }
    g_object_unref(app);
    return code;
}

}  // namespace quorvel
