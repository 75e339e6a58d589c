/*
 * Keeps one process-wide switch and offers it to native code as two functions and to the page as
 * two commands built on them, so both sides see the same value. It is atomic because reader and
 * writer may be on different threads. Nothing here saves it to disk.
 */
#include "commands/window_commands.h"

#include <atomic>

#include "commands/command_table.h"

namespace quorvel {

namespace {

std::atomic<bool> CLOSE_TO_TRAY{false};

}  // namespace

bool close_to_tray() {
    return CLOSE_TO_TRAY.load();
}

void set_close_to_tray_flag(bool enabled) {
    CLOSE_TO_TRAY.store(enabled);
}

void add_window_commands(std::vector<CommandDef>& table) {
    table.push_back({"set_close_to_tray", CommandExec::Sync,
                     [](const Json& args, const CommandContext&) -> CommandResult {
                         Args a("set_close_to_tray", args);
                         auto enabled = a.required<bool>("enabled");
                         if (!enabled) return tl::unexpected(enabled.error());
                         set_close_to_tray_flag(*enabled);
                         // Null tells the page that the call succeeded and has no value to return.
                         return OrderedJson(nullptr);
                     }});
    table.push_back({"get_close_to_tray", CommandExec::Sync,
                     [](const Json&, const CommandContext&) -> CommandResult {
                         return OrderedJson(close_to_tray());
                     }});
}

}  // namespace quorvel
