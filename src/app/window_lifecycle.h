#pragma once
// What happens to window "main" on a close request, a tray click or a second launch. Pure logic
// over a small window interface, so the flows run in tests without a display.
#include <functional>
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
};

// A close request of window "main": hidden when close-to-tray is on (the close is prevented);
// otherwise held for the page when it asked to decide, else the application exits with code 0
// and the close goes ahead. `tell_page` sends the page its close-request event.
CloseOutcome on_close_requested(const CloseContext& ctx, WindowControl& window,
                                const ExitRequest& exit, const std::function<void()>& tell_page);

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
