#include "app/window_state.h"

#include <algorithm>
#include <system_error>

#include "common/json.h"
#include "config/config_file.h"
#include "platform/private_files.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// The right and bottom edges are exclusive: a monitor at x 0 with width 1920 covers 0 to 1919.
bool contains(const ScreenArea& m, int x, int y) {
    return x >= m.x && y >= m.y && x < m.x + m.width && y < m.y + m.height;
}

}  // namespace

SavedWindowState clamp_window_state(SavedWindowState state, const std::vector<ScreenArea>& monitors,
                                    int min_width, int min_height) {
    state.width = std::max(state.width, min_width);
    state.height = std::max(state.height, min_height);
    if (state.x && state.y) {
        const int x = *state.x, y = *state.y;
        // The centre, taken from the already raised size, counts too. At x -100 with width 800 it
        // lies at x 300, so a window partly past the left edge keeps its position.
        const int cx = x + state.width / 2, cy = y + state.height / 2;
        const bool on_screen = std::any_of(monitors.begin(), monitors.end(), [&](const auto& m) {
            return contains(m, x, y) || contains(m, cx, cy);
        });
        if (!on_screen) {
            state.x.reset();
            state.y.reset();
        }
    } else {
        // One coordinate alone cannot be checked against a monitor, so both go.
        state.x.reset();
        state.y.reset();
    }
    state.visible = true;
    return state;
}

WindowStates read_window_states(const std::filesystem::path& file) {
    WindowStates out;
    if (std::error_code ec; fs::is_directory(file.parent_path(), ec)) {
        // A save cut short (the program killed mid-write) leaves its temporary file behind.
        if (auto held = ConfigFileLock::acquire(file, 0600)) remove_stale_temporaries(file);
    }
    auto text = read_bounded_file(file, kMaxConfigFileBytes);
    if (!text) return out;
    Json doc = Json::parse(*text, nullptr, false);
    if (!doc.is_object()) return out;
    for (const auto& [label, v] : doc.items()) {
        if (!v.is_object()) continue;
        auto integer = [&](const char* key) -> std::optional<int> {
            auto it = v.find(key);
            if (it == v.end() || !it->is_number_integer()) return std::nullopt;
            return it->get<int>();
        };
        auto flag = [&](const char* key, bool fallback) {
            auto it = v.find(key);
            return it != v.end() && it->is_boolean() ? it->get<bool>() : fallback;
        };
        SavedWindowState s;
        s.width = integer("width").value_or(0);
        s.height = integer("height").value_or(0);
        s.x = integer("x");
        s.y = integer("y");
        s.maximized = flag("maximized", false);
        s.visible = flag("visible", true);
        s.decorated = flag("decorated", true);
        s.fullscreen = flag("fullscreen", false);
        out[label] = s;
    }
    return out;
}

bool write_window_states(const std::filesystem::path& file, const WindowStates& states) {
    Json doc = Json::object();
    for (const auto& [label, s] : states) {
        Json v = {{"width", s.width},     {"height", s.height},       {"maximized", s.maximized},
                  {"visible", s.visible}, {"decorated", s.decorated}, {"fullscreen", s.fullscreen}};
        if (s.x && s.y) {
            v["x"] = *s.x;
            v["y"] = *s.y;
        }
        doc[label] = std::move(v);
    }
    if (make_private_folder(file.parent_path())) return false;
    auto held = ConfigFileLock::acquire(file, 0600);
    if (!held) return false;
    auto tmp = write_temporary_beside(file, json_text(doc, 2) + '\n', 0600);
    return tmp && replace_with(*tmp, file);
}

std::filesystem::path window_state_file(const std::filesystem::path& config_dir) {
    return config_dir / ".window-state.json";
}

}  // namespace quorvel
