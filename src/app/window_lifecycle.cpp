#include "app/window_lifecycle.h"

#include "common/log.h"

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
        hide_to_tray(window, ctx.tray_host);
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

CloseHold::CloseHold(StartTimer start_timer, std::function<bool()> page_listening,
                     std::chrono::milliseconds limit)
    : start_timer_(std::move(start_timer)),
      page_listening_(std::move(page_listening)),
      limit_(limit) {}

void CloseHold::reset() {
    // A close the old page was asked about stays awaited: the new page cannot answer it, so it
    // ends at the time limit.
    taken_ = false;
}

void CloseHold::answered() {
    *awaited_ = 0;
}

CloseOutcome CloseHold::on_close_request(bool close_to_tray, bool tray_host, WindowControl& window,
                                         const ExitRequest& exit,
                                         const std::function<void()>& tell_page) {
    const bool page_decides = taken_ && page_listening_();
    const CloseOutcome outcome =
        on_close_requested({close_to_tray, page_decides, tray_host}, window, exit, tell_page);
    // A repeated close while one is awaited keeps the first deadline.
    if (outcome != CloseOutcome::HeldForPage || *awaited_ != 0) return outcome;
    *awaited_ = ++last_request_;
    std::weak_ptr<std::uint64_t> awaited = awaited_;
    start_timer_(limit_, [awaited, id = last_request_, exit] {
        auto current = awaited.lock();
        if (!current || *current != id) return;
        *current = 0;
        log::warn("quorvel", "the page did not answer the close request in time; exiting");
        // Only a close with close-to-tray off is held, and such a close ends the program.
        exit(0);
    });
    return outcome;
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
