/*
 * Decides which plugin commands a caller may run. A fixed list of plugins and commands is expanded
 * once into full names, each granted to a local page in the window "main". GrantTable::check goes
 * through the denied entries first, then finds the name in the allowed ones by binary search, and
 * refuses a plugin command that has no matching entry. The search relies on allowed_ being sorted
 * by name, so code that fills it must keep that order.
 */
#include "webview/grant_table.h"

#include <algorithm>

#include <fmt/format.h>

namespace quorvel {

namespace {

// One row of the list below. The commands are bare names without the "plugin:" prefix, and the
// pointers refer to string literals, which live as long as the program.
struct PluginGrants {
    const char* plugin;
    std::vector<const char*> commands;
};

// Each plugin's default set plus the window controls the close warning and tray rely on. The
// shell's execute, spawn, kill and stdin_write are left out on purpose: the page never runs
// programs (the core starts the fax sidecar itself), so no page script can either.
const std::vector<PluginGrants>& main_window_grants() {
    // A name listed here only passes the check; what it does is registered separately in
    // add_framework_plugins. A new plugin command needs both.
    static const std::vector<PluginGrants> grants = {
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
          "framework_version"}},
        {"dialog", {"ask", "confirm", "message", "open", "save"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"notification",
         {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
          "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
          "register_action_types", "register_listener", "remove_active", "request_permission",
          "show"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"}},
        {"process", {"exit", "restart"}},
        {"resources", {"close"}},
        {"shell", {"open"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
          "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
          "set_visible"}},
        {"updater", {"check", "download", "download_and_install", "install"}},
        {"webview",
         {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {"available_monitors", "current_monitor", "cursor_position", "get_all_windows", "hide",
          "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
          "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
          "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
          "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
          "scale_factor", "set_focus", "show", "theme", "title", "unminimize",
          // The page's close warning holds closes through these two.
          "on_close_requested", "close_request_answered"}},
    };
    return grants;
}

// A grant marked local_origin refuses callers from elsewhere, while an unmarked one accepts both.
// An empty pattern list matches no window, because any_of over nothing is false.
bool matches(const CommandGrant& g, const CallerInfo& caller) {
    if (g.local_origin && !caller.local_origin) return false;
    return std::any_of(g.window_patterns.begin(), g.window_patterns.end(),
                       [&](const std::string& p) { return glob_match(p, caller.window_label); });
}

}  // namespace

// Built on the first call and constant afterwards; the language makes this initialisation run once
// even when threads race to it.
const GrantTable& GrantTable::application() {
    static const GrantTable table = [] {
        GrantTable t;
        for (const auto& p : main_window_grants()) {
            for (const char* c : p.commands) {
                // Plugin "dialog" with command "open" becomes "plugin:dialog|open".
                t.allowed_.push_back(
                    {fmt::format("plugin:{}|{}", p.plugin, c), CommandGrant{true, {"main"}}});
            }
        }
        // Both lower_bound lookups below need this order and would miss entries without it.
        std::sort(t.allowed_.begin(), t.allowed_.end(),
                  [](const Entry& a, const Entry& b) { return a.name < b.name; });
        return t;
    }();
    return table;
}

bool GrantTable::is_plugin_command(std::string_view name) {
    // substr shortens to what is there, so a name under seven characters compares unequal instead
    // of throwing.
    return name.substr(0, 7) == "plugin:";
}

// Tells only whether the name is listed. It looks at neither the caller nor denied_, so it cannot
// replace check.
bool GrantTable::grants(std::string_view name) const {
    auto it = std::lower_bound(allowed_.begin(), allowed_.end(), name,
                               [](const Entry& e, std::string_view n) { return e.name < n; });
    return it != allowed_.end() && it->name == name;
}

// The result reads the other way round from a bool: nullopt means allowed, a string is the refusal
// text. Names without the plugin prefix are not judged here and pass.
std::optional<std::string> GrantTable::check(std::string_view name,
                                             const CallerInfo& caller) const {
    if (!is_plugin_command(name)) return std::nullopt;
    auto refused = [&] { return fmt::format("Command {} not allowed by ACL", name); };
    // Runs before the allowed entries, so a matching denial wins over any grant.
    for (const auto& d : denied_) {
        if (d.name == name && matches(d.grant, caller)) return refused();
    }
    auto it = std::lower_bound(allowed_.begin(), allowed_.end(), name,
                               [](const Entry& e, std::string_view n) { return e.name < n; });
    // Several entries may share a name with different windows or origins. Sorting puts them side
    // by side, so the walk starts at the first and stops when the name changes.
    for (; it != allowed_.end() && it->name == name; ++it) {
        if (matches(it->grant, caller)) return std::nullopt;
    }
    return refused();
}

// The pattern has to cover the whole text: "main" does not accept "main2".
bool glob_match(std::string_view pattern, std::string_view text) {
    size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // The star first covers nothing; its place and the text position are kept for a later
            // retry.
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last star takes one more character and matching resumes behind it.
            // For "ma*n" and "main" the n fails against i, the star takes the i, and the n then
            // matches.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Pattern left over here means the text ended too early, as with "main?" against "main".
    return p == pattern.size();
}

}  // namespace quorvel
