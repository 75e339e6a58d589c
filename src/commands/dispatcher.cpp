#include "commands/dispatcher.h"

#include <fmt/format.h>
#include <asio/post.hpp>

namespace quorvel {

std::string command_not_found(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

CommandDispatcher::CommandDispatcher(CommandContext ctx, std::shared_ptr<asio::thread_pool> pool)
    : CommandDispatcher(std::move(ctx), std::move(pool), command_table()) {}

CommandDispatcher::CommandDispatcher(CommandContext ctx, std::shared_ptr<asio::thread_pool> pool,
                                     const std::vector<CommandDef>& table)
    : ctx_(std::move(ctx)), pool_(std::move(pool)), table_(table) {}

void CommandDispatcher::set_sidecar(std::shared_ptr<SidecarClient> sidecar) {
    std::lock_guard g(lock_);
    ctx_.sidecar = std::move(sidecar);
}

void CommandDispatcher::set_app(std::shared_ptr<AppHandle> app) {
    std::lock_guard g(lock_);
    ctx_.app = std::move(app);
}

CommandContext CommandDispatcher::context() const {
    std::lock_guard g(lock_);
    return ctx_;
}

CommandResult CommandDispatcher::run_guarded(const CommandDef& def, const Json& args,
                                             const CommandContext& ctx) {
    // Library edges (JSON, SQLite) throw; the page gets their text instead of a hung promise.
    try {
        return def.run(args, ctx);
    } catch (const std::exception& e) {
        return tl::unexpected(std::string(e.what()));
    } catch (...) {
        return tl::unexpected(fmt::format("command {} failed", def.name));
    }
}

bool CommandDispatcher::dispatch(const std::string& name, Json args, Responder respond) {
    const CommandDef* def = nullptr;
    for (const auto& d : table_) {
        if (d.name == name) {
            def = &d;
            break;
        }
    }
    if (def == nullptr) return false;
    CommandContext ctx = context();
    if (def->exec == CommandExec::Sync) {
        respond(run_guarded(*def, args, ctx));
        return true;
    }
    asio::post(*pool_,
               [def, args = std::move(args), ctx = std::move(ctx),
                respond = std::move(respond)]() mutable { respond(run_guarded(*def, args, ctx)); });
    return true;
}

}  // namespace quorvel
