#pragma once
// The one entry for the page's command requests: finds the command by its exact name, answers
// synchronous commands before returning, starts asynchronous ones on the task pool and blocking
// ones on the blocking pool, and answers every request exactly once.
//
// An answer leaves as JSON text made inside the command's guard: a value that cannot be written
// (or a handler that throws) becomes the rejection, never an exception in the caller or on a
// pool thread.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "commands/command_table.h"
#include "common/task_pools.h"

namespace quorvel {

class CommandDispatcher {
  public:
    using Responder = std::function<void(CommandAnswer)>;

    CommandDispatcher(CommandContext ctx, TaskPools pools);
    // Built from a table of its own (tests); `command_table()` otherwise.
    CommandDispatcher(CommandContext ctx, TaskPools pools, const std::vector<CommandDef>& table);
    // One pool for tasks and blocking work alike (tests).
    CommandDispatcher(CommandContext ctx, std::shared_ptr<asio::thread_pool> pool)
        : CommandDispatcher(std::move(ctx), TaskPools::shared(std::move(pool))) {}
    CommandDispatcher(CommandContext ctx, std::shared_ptr<asio::thread_pool> pool,
                      const std::vector<CommandDef>& table)
        : CommandDispatcher(std::move(ctx), TaskPools::shared(std::move(pool)), table) {}

    // False (and `respond` never called) when no command has this name; the caller then rejects
    // the request with "Command {} not found". Synchronous commands call `respond` on the calling
    // thread before this returns; the others call it later from another thread.
    bool dispatch(const std::string& name, Json args, Responder respond);

    // The sidecar handle is registered after start-up has begun (or never, when it failed).
    void set_sidecar(std::shared_ptr<SidecarClient> sidecar);
    void set_app(std::shared_ptr<AppHandle> app);

    CommandContext context() const;

  private:
    mutable std::mutex lock_;
    CommandContext ctx_;
    TaskPools pools_;
    const std::vector<CommandDef>& table_;
};

// "Command {} not found".
std::string command_not_found(std::string_view name);

}  // namespace quorvel
