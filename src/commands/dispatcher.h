#pragma once
// The one entry for the page's command requests: finds the command by its exact name, answers
// synchronous commands before returning and runs asynchronous ones on the core's thread pool,
// answering every request exactly once.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <asio/thread_pool.hpp>

#include "commands/command_table.h"

namespace quorvel {

class CommandDispatcher {
public:
    using Responder = std::function<void(CommandResult)>;

    CommandDispatcher(CommandContext ctx, std::shared_ptr<asio::thread_pool> pool);

    // False (and `respond` never called) when no command has this name; the caller then rejects
    // the request with "Command {} not found". Synchronous commands call `respond` on the calling
    // thread before this returns; asynchronous ones call it later on a pool thread.
    bool dispatch(const std::string& name, Json args, Responder respond);

    // The sidecar handle is registered after start-up has begun (or never, when it failed).
    void set_sidecar(std::shared_ptr<SidecarClient> sidecar);
    void set_app(std::shared_ptr<AppHandle> app);

    CommandContext context() const;

    // Built from a table of its own (tests); `command_table()` otherwise.
    CommandDispatcher(CommandContext ctx, std::shared_ptr<asio::thread_pool> pool,
                      const std::vector<CommandDef>& table);

private:
    static CommandResult run_guarded(const CommandDef& def, const Json& args,
                                     const CommandContext& ctx);

    mutable std::mutex lock_;
    CommandContext ctx_;
    std::shared_ptr<asio::thread_pool> pool_;
    const std::vector<CommandDef>& table_;
};

// "Command {} not found".
std::string command_not_found(std::string_view name);

}  // namespace quorvel
