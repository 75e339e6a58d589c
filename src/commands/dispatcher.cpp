/*
 * Finds a command in the table, takes a copy of the shared context under the lock, and runs the
 * handler on the calling thread or on one of the two pools, as its exec kind says. Synchronous and
 * blocking handlers return a result that is turned into text here; asynchronous ones answer
 * through a Completion. Both ways end in deliver_answer, the one place that calls the responder.
 * The lock guards only the context: the table is held by reference and read without it, so it must
 * outlive the dispatcher and stay unchanged while requests run.
 */
#include "commands/dispatcher.h"

#include <fmt/format.h>

#include "common/log.h"

namespace quorvel {

namespace {

constexpr std::string_view kLog = "quorvel::commands";

// Library edges (JSON, SQLite) throw; the page gets their text instead of a hung promise.
CommandResult run_guarded(const CommandDef& def, const Json& args, const CommandContext& ctx) {
    try {
        return def.run(args, ctx);
    } catch (const std::exception& e) {
        return tl::unexpected(std::string(e.what()));
    } catch (...) {
        return tl::unexpected(fmt::format("command {} failed", def.name));
    }
}

// A throw from the responder is logged and goes no further, because leaving a noexcept function
// would end the process. The responder is not called a second time.
void deliver_answer(const std::string& name, const CommandDispatcher::Responder& respond,
                    CommandAnswer answer) noexcept {
    try {
        respond(std::move(answer));
    } catch (const std::exception& e) {
        log::error(kLog, "answering {} failed: {}", name, e.what());
    } catch (...) {
        log::error(kLog, "answering {} failed", name);
    }
}

void deliver(const std::string& name, const CommandDispatcher::Responder& respond,
             CommandResult result) noexcept {
    deliver_answer(name, respond, command_answer(std::move(result)));
}

}  // namespace

std::string command_not_found(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

// Writing the value happens inside the try as well, so a throw from json_text becomes the error
// text of the answer.
CommandAnswer command_answer(CommandResult result) noexcept {
    try {
        if (!result) return tl::unexpected(std::move(result.error()));
        return json_text(*result);
    } catch (const std::exception& e) {
        return tl::unexpected(std::string(e.what()));
    } catch (...) {
        return tl::unexpected(std::string("the answer could not be written"));
    }
}

CommandDispatcher::CommandDispatcher(CommandContext ctx, TaskPools pools)
    : CommandDispatcher(std::move(ctx), std::move(pools), command_table()) {}

CommandDispatcher::CommandDispatcher(CommandContext ctx, TaskPools pools,
                                     const std::vector<CommandDef>& table)
    : ctx_(std::move(ctx)), pools_(std::move(pools)), table_(table) {}

void CommandDispatcher::set_sidecar(std::shared_ptr<SidecarClient> sidecar) {
    std::lock_guard g(lock_);
    ctx_.sidecar = std::move(sidecar);
}

void CommandDispatcher::set_app(std::shared_ptr<AppHandle> app) {
    std::lock_guard g(lock_);
    ctx_.app = std::move(app);
}

// Returns a copy, so a command works on a snapshot: a sidecar registered after this point is not
// seen by a command already dispatched, and the copied shared pointers keep the old handles alive
// until it ends.
CommandContext CommandDispatcher::context() const {
    std::lock_guard g(lock_);
    return ctx_;
}

bool CommandDispatcher::dispatch(const std::string& name, Json args, Responder respond) {
    const CommandDef* def = nullptr;
    // The first entry with the name wins, so a later duplicate would never run. The pointer kept
    // here goes into the pool tasks, which is why table entries must not move.
    for (const auto& d : table_) {
        if (d.name == name) {
            def = &d;
            break;
        }
    }
    if (def == nullptr) return false;
    CommandContext ctx = context();
    // Set on the copy, outside the lock; dispatch leaves the stored context as it was.
    ctx.blocking = pools_.blocking->get_executor();
    switch (def->exec) {
        case CommandExec::Sync:
            deliver(def->name, respond, run_guarded(*def, args, ctx));
            break;
        case CommandExec::Blocking:
            // The task runs after dispatch may have returned, so it owns the arguments, context
            // and responder instead of referring to them.
            post_guarded(
                pools_.blocking->get_executor(), def->name,
                [def, args = std::move(args), ctx = std::move(ctx), respond = std::move(respond)] {
                    deliver(def->name, respond, run_guarded(*def, args, ctx));
                });
            break;
        case CommandExec::Async:
            post_guarded(
                pools_.tasks->get_executor(), def->name,
                [def, args = std::move(args), ctx = std::move(ctx), respond = std::move(respond)] {
                    // Copies the name and the responder, since a handler may keep the completion
                    // and answer long after this task has finished.
                    Completion done = Completion::answering(
                        def->name, [name = def->name, respond](CommandAnswer a) {
                            deliver_answer(name, respond, std::move(a));
                        });
                    try {
                        def->start(args, ctx, done);
                    } catch (const std::exception& e) {
                        done(tl::unexpected(std::string(e.what())));
                    } catch (...) {
                        done(tl::unexpected(fmt::format("command {} failed", def->name)));
                    }
                });
            break;
    }
    // True says only that the command exists; its own failure reaches the page through the
    // responder.
    return true;
}

}  // namespace quorvel
