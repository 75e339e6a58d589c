#pragma once
// The in-memory close-to-tray flag: off at start, set only by `set_close_to_tray`; the window's
// close handler reads it.
namespace quorvel {

bool close_to_tray();
void set_close_to_tray_flag(bool enabled);

}  // namespace quorvel
