#pragma once
// Which framework commands ("plugin:{plugin}|{command}") the page may call, from which window and
// origin. The table is fixed at build time; the application's own commands are not in it and
// pass to the command dispatch unchecked.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

struct CommandGrant {
    bool local_origin = true;  // only pages served from the embedded assets
    std::vector<std::string> window_patterns;
};

struct CallerInfo {
    std::string_view window_label;
    bool local_origin;  // the calling page was served by our asset scheme
};

class GrantTable {
  public:
    // The grants of window "main".
    static const GrantTable& application();

    // True for names that start with "plugin:".
    static bool is_plugin_command(std::string_view name);

    // Nothing when the call may go on; the rejection text "Command {} not allowed by ACL"
    // otherwise. Names without the "plugin:" prefix always pass.
    std::optional<std::string> check(std::string_view name, const CallerInfo& caller) const;

    size_t size() const { return allowed_.size(); }
    bool grants(std::string_view name) const;

  private:
    struct Entry {
        std::string name;
        CommandGrant grant;
    };
    std::vector<Entry> allowed_;  // sorted by name
    std::vector<Entry> denied_;   // consulted first; empty in this program
};

// Glob with "*" and "?" (the window label patterns).
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace quorvel
