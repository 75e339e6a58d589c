/*
 * Holds what the page's commands share: the table that lists them, the checks for the context
 * parts they need, the hand-over of blocking work and the single answer. Copies of a Completion
 * share one atomic flag; the copy that sets it first answers, and if the shared part dies with the
 * flag unset, its destructor rejects the request. run_blocking relies on this flag when it turns
 * an exception into an answer, because the work may already have answered.
 */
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

// `answering` leaves `sink` empty, so answer_sink has to be tested before either is called;
// calling an empty std::function throws.
struct Completion::Shared {
    std::string command;
    Sink sink;  // one of the two is set
    AnswerSink answer_sink;
    std::atomic<bool> answered{false};

    void reject(std::string text) const {
        if (answer_sink) {
            answer_sink(tl::unexpected(std::move(text)));
        } else {
            sink(tl::unexpected(std::move(text)));
        }
    }

    // Runs when the last copy is gone. The members are destroyed only after this body, so the
    // sinks can still be called here.
    ~Shared() {
        if (!answered.exchange(true)) reject(command_not_answered(command));
    }
};

Completion::Completion(std::string_view command, Sink sink) : shared_(std::make_shared<Shared>()) {
    shared_->command = std::string(command);
    shared_->sink = std::move(sink);
}

Completion Completion::answering(std::string_view command, AnswerSink sink) {
    Completion done(command, Sink());
    done.shared_->answer_sink = std::move(sink);
    return done;
}

void Completion::operator()(CommandResult result) const {
    // exchange returns the previous value, so if a reply and a time-out race on two threads,
    // exactly one sees false and goes on.
    if (shared_->answered.exchange(true)) return;
    if (shared_->answer_sink) {
        shared_->answer_sink(command_answer(std::move(result)));
    } else {
        shared_->sink(std::move(result));
    }
}

void Completion::text(std::string json_text) const {
    if (shared_->answered.exchange(true)) return;
    if (shared_->answer_sink) {
        shared_->answer_sink(std::move(json_text));
        return;
    }
    // The flag is already set, so an exception from the parser would leave the request without an
    // answer; with exceptions off, bad text gives a discarded value, which is rejected below.
    OrderedJson value = OrderedJson::parse(json_text, nullptr, false);
    if (value.is_discarded()) {
        shared_->sink(tl::unexpected(std::string("the result is not JSON text")));
    } else {
        shared_->sink(std::move(value));
    }
}

void run_blocking(const CommandContext& ctx, Completion done, std::function<void()> work) {
    auto guarded = [done, work = std::move(work)] {
        try {
            work();
        } catch (const std::exception& e) {
            // If `work` answered before it threw, this call finds the flag set and is ignored.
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
    // Built on the first call, once even with concurrent callers; later calls return the same
    // list, so references to its entries stay valid.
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
