#pragma once
// The window operations the page's framework commands and the start-up's flows act on; the
// desktop shell implements them on window "main", tests on a fake.
#include <functional>

namespace quorvel {

// Every operation may fail, and failures are ignored.
class WindowControl {
  public:
    virtual ~WindowControl() = default;
    virtual bool show() = 0;
    virtual bool hide() = 0;
    virtual bool minimize() = 0;
    virtual bool unminimize() = 0;
    virtual bool set_focus() = 0;
};

// Hides the window to the tray while a tray host shows our icon. Without one (a plain window
// manager) nothing could bring a hidden window back, so it is minimized instead.
inline void hide_to_tray(WindowControl& window, bool tray_host) {
    if (tray_host) {
        window.hide();
    } else {
        window.minimize();
    }
}

// The application's exit, with the code the process ends with.
using ExitRequest = std::function<void(int code)>;

}  // namespace quorvel
