#pragma once
// The window's saved size, position and state (".window-state.json" in the application's config
// folder), and the rules for bringing it back on a screen that may have changed since.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

struct SavedWindowState {
    int width = 0;
    int height = 0;
    std::optional<int> x;  // absent: let the window manager (or centring) place it
    std::optional<int> y;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;
};

struct ScreenArea {
    int x = 0, y = 0, width = 0, height = 0;
};

// What a saved state may restore: the size never below the minimum, the position only when it
// lies on a monitor, and never a hidden window (a window that starts hidden looks like a failed
// start; the tray brings back a hidden window only while the program runs).
SavedWindowState clamp_window_state(SavedWindowState state, const std::vector<ScreenArea>& monitors,
                                    int min_width, int min_height);

using WindowStates = std::map<std::string, SavedWindowState>;  // by window label

// Unreadable, missing or oversized files give no states; unreadable entries are skipped. Removes
// the temporary files of saves cut short first.
WindowStates read_window_states(const std::filesystem::path& file);
// Replaces the file whole (through a temporary file of its own), owner-only in an owner-only
// folder.
bool write_window_states(const std::filesystem::path& file, const WindowStates& states);

std::filesystem::path window_state_file(const std::filesystem::path& config_dir);

}  // namespace quorvel
