#pragma once
// What happens to window "main" on a close request, a tray click or a second launch. Pure logic
// over a small window interface, so the flows run in tests without a display.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "webview/window_control.h"

namespace quorvel {

// Show, unminimize, set focus, each tried even when the one before failed. Nothing when the
// window does not exist.
void restore_sequence(WindowControl* window);

enum class CloseOutcome { Hidden, Exiting, HeldForPage };

struct CloseContext {
    bool close_to_tray = false;
    // The page asked to decide closes itself (its close warning); it then gets the request.
    bool page_decides = false;
    // A tray host shows the tray icon (see hide_to_tray).
    bool tray_host = true;
};

// A close request of window "main": hidden to the tray when close-to-tray is on (the close is
// prevented);
// otherwise held for the page when it asked to decide, else the application exits with code 0
// and the close goes ahead. `tell_page` sends the page its close-request event.
CloseOutcome on_close_requested(const CloseContext& ctx, WindowControl& window,
                                const ExitRequest& exit, const std::function<void()>& tell_page);

// The page's hold on close requests while close-to-tray is off. The page takes it when its close
// listener starts; it counts only while that listener is there, so a page that stopped listening,
// stopped being ready or reloaded has no say; and a held close must be answered within the time
// limit, so a hung page cannot keep the window open.
class CloseHold {
  public:
    // Runs `fn` once, `delay` from now, on the thread that handles close requests.
    using StartTimer =
        std::function<void(std::chrono::milliseconds delay, std::function<void()> fn)>;

    // Long enough for the page's decision (it waits at most 2 s for the fax receiver's status).
    static constexpr std::chrono::milliseconds kAnswerLimit{5000};

    CloseHold(StartTimer start_timer, std::function<bool()> page_listening,
              std::chrono::milliseconds limit = kAnswerLimit);

    void take() { taken_ = true; }
    // A new page: it has not asked to decide.
    void reset();
    // The page has taken the close in hand (its close warning is open).
    void answered();

    // A close request of window "main", as on_close_requested, with the hold counted only while
    // the page listens. A close held for the page that gets no answer in time goes on as if the
    // page had no say.
    CloseOutcome on_close_request(bool close_to_tray, bool tray_host, WindowControl& window,
                                  const ExitRequest& exit, const std::function<void()>& tell_page);

  private:
    StartTimer start_timer_;
    std::function<bool()> page_listening_;
    std::chrono::milliseconds limit_;
    bool taken_ = false;
    // The close awaiting the page's answer (0: none); the timer of an answered one does nothing.
    std::shared_ptr<std::uint64_t> awaited_ = std::make_shared<std::uint64_t>(0);
    std::uint64_t last_request_ = 0;
};

// The tray menu: "show" restores the window, "quit" exits with 0 whatever close-to-tray says.
void on_tray_menu_event(std::string_view id, WindowControl* window, const ExitRequest& exit);

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };
struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave } kind = Kind::Click;
    MouseButton button = MouseButton::Left;
    ButtonState state = ButtonState::Up;
};

// Only a released left click restores the window.
void on_tray_icon_event(const TrayIconEvent& event, WindowControl* window);

// A second launch's arguments are not used.
void on_second_instance(WindowControl* window);

}  // namespace quorvel
