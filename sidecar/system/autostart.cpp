#include "system/autostart.h"

#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "util/atomic_file.h"
#include "util/text.h"

namespace quorvel::fax_sidecar {

namespace fs = std::filesystem;

Autostart::Autostart(fs::path autostart_dir, std::optional<fs::path> program)
    : entry_(std::move(autostart_dir) / "com.brightwell.quorvel.desktop"),
      program_(std::move(program)) {}

std::string Autostart::exec_value(std::string_view program) {
    // Inside double quotes the Exec field escapes ", `, $ and \ with a backslash; the desktop
    // entry's string syntax then doubles every backslash once more.
    std::string quoted = "\"";
    // First layer: a$b becomes "a\$b", quotes included.
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string out;
    // Second layer: "a\$b" becomes "a\\$b", so one backslash in the path ends up as four.
    for (char c : quoted) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string Autostart::string_value(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    // A leading blank would be trimmed away by readers.
    if (!out.empty() && out.front() == ' ') out.replace(0, 1, "\\s");
    return out;
}

AutostartState Autostart::state() const {
    AutostartState s;
    s.path = entry_;
    auto text = read_whole_file(entry_);
    if (!text) return s;
    // A file that exists counts as enabled until a key below says otherwise; no later line
    // switches it back on.
    s.enabled = true;
    std::istringstream lines(*text);
    std::string line;
    bool in_entry = false;
    while (std::getline(lines, line)) {
        std::string_view l = trim_view(line);
        if (!l.empty() && l.front() == '[') {
            // Keys count only inside this group, so a Hidden=true under another heading, such as
            // an action's, changes nothing.
            in_entry = l == "[Desktop Entry]";
            continue;
        }
        if (!in_entry) continue;
        auto eq = l.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = trim_view(l.substr(0, eq));
        std::string_view value = trim_view(l.substr(eq + 1));
        if (key == "Hidden" && value == "true") s.enabled = false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") s.enabled = false;
    }
    return s;
}

tl::expected<AutostartState, std::string> Autostart::set_enabled(bool enabled) const {
    if (enabled && !program_) {
        return tl::unexpected(std::string(
            "Start at login needs Quorvel installed from its package; this copy is not"));
    }
    if (enabled) {
        std::string entry = fmt::format(
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Quorvel\n"
            "Comment=Receive and send faxes\n"
            "Exec={}\n"
            "TryExec={}\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n",
            exec_value(program_->string()), string_value(program_->string()));
        auto written = write_file_atomically(entry_, entry);
        if (!written) return tl::unexpected(written.error());
    } else {
        std::error_code ec;
        fs::remove(entry_, ec);
        if (ec)
            return tl::unexpected(
                fmt::format("cannot remove {}: {}", entry_.string(), ec.message()));
    }
    return state();
}

}  // namespace quorvel::fax_sidecar
