#include "commands/command_table.h"

#include <atomic>

#include <fmt/format.h>

#include "common/task_pools.h"

namespace quorvel {

namespace {

std::string not_managed(std::string_view field, std::string_view command) {
    return fmt::format(
        "state not managed for field `{}` on command `{}`. You must call `.manage()` before using "
        "this command",
        field, command);
}

}  // namespace

std::string command_not_answered(std::string_view name) {
    return fmt::format("Command {} was not answered", name);
}

struct Completion::Shared {
    std::string command;
    Sink sink;
    std::atomic<bool> answered{false};

    ~Shared() {
        if (!answered.exchange(true)) sink(tl::unexpected(command_not_answered(command)));
    }
};

Completion::Completion(std::string_view command, Sink sink) : shared_(std::make_shared<Shared>()) {
    shared_->command = std::string(command);
    shared_->sink = std::move(sink);
}

void Completion::operator()(CommandResult result) const {
    if (shared_->answered.exchange(true)) return;
    shared_->sink(std::move(result));
}

void run_blocking(const CommandContext& ctx, Completion done, std::function<void()> work) {
    auto guarded = [done, work = std::move(work)] {
        try {
            work();
        } catch (const std::exception& e) {
            done(tl::unexpected(std::string(e.what())));
        }
    };
    if (ctx.blocking) {
        post_guarded(ctx.blocking, "blocking command work", std::move(guarded));
    } else {
        guarded();
    }
}

tl::expected<std::shared_ptr<AppState>, std::string> need_state(const CommandContext& ctx,
                                                                std::string_view command) {
    if (!ctx.state) return tl::unexpected(not_managed("state", command));
    return ctx.state;
}

tl::expected<std::shared_ptr<SidecarClient>, std::string> need_sidecar(const CommandContext& ctx,
                                                                       std::string_view command) {
    if (!ctx.sidecar) return tl::unexpected(not_managed("sidecar", command));
    return ctx.sidecar;
}

tl::expected<std::shared_ptr<AppHandle>, std::string> need_app(const CommandContext& ctx,
                                                               std::string_view command) {
    if (!ctx.app) return tl::unexpected(not_managed("app", command));
    return ctx.app;
}

const std::vector<CommandDef>& command_table() {
    static const std::vector<CommandDef> table = [] {
        std::vector<CommandDef> t;
        // Each module's commands; a module adds its line here when it lands.
        add_config_commands(t);
        add_window_commands(t);
        add_picker_commands(t);
        add_session_commands(t);
        add_assignment_commands(t);
        add_sidecar_commands(t);
        add_fax_commands(t);
        return t;
    }();
    return table;
}

}  // namespace quorvel
