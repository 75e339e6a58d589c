#include "app/window_lifecycle.h"

namespace quorvel {

void restore_sequence(WindowControl* window) {
    if (window == nullptr) return;
    window->show();
    window->unminimize();
    window->set_focus();
}

CloseOutcome on_close_requested(const CloseContext& ctx, WindowControl& window,
                                const ExitRequest& exit, const std::function<void()>& tell_page) {
    if (ctx.close_to_tray) {
        window.hide();
        if (ctx.page_decides) tell_page();  // the page shows its "running in background" notice
        return CloseOutcome::Hidden;
    }
    if (ctx.page_decides) {
        // The page answers with an exit, a hide, or nothing (the user cancelled).
        tell_page();
        return CloseOutcome::HeldForPage;
    }
    exit(0);
    return CloseOutcome::Exiting;
}

void on_tray_menu_event(std::string_view id, WindowControl* window, const ExitRequest& exit) {
    if (id == "show") {
        restore_sequence(window);
    } else if (id == "quit") {
        exit(0);
    }
}

void on_tray_icon_event(const TrayIconEvent& event, WindowControl* window) {
    if (event.kind == TrayIconEvent::Kind::Click && event.button == MouseButton::Left &&
        event.state == ButtonState::Up) {
        restore_sequence(window);
    }
}

void on_second_instance(WindowControl* window) {
    restore_sequence(window);
}

}  // namespace quorvel
