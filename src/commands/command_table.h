#pragma once
// The command table: every command the page can call, by name, with how it runs.
//
// Each handler reads its page arguments in declared order with `Args`, then takes the framework
// inputs it needs (`need_state`, `need_sidecar`, `need_app`), runs, and returns its result as JSON
// or the rejection text. The dispatcher answers every request exactly once.
//
// Where a command runs:
//   Sync      on the calling (main) thread, answered before the dispatch returns;
//   Async     started on the task pool; it never waits there, it hands a Completion to whatever
//             answers later (a sidecar reply, a dialog's response, a timer);
//   Blocking  on the bounded pool for work with no asynchronous form (libcurl, file reads).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <asio/any_io_executor.hpp>
#include <tl/expected.hpp>

#include "common/app_handle.h"
#include "common/json.h"
#include "sidecar/sidecar_client.h"
#include "state/app_state.h"

namespace quorvel {

struct CommandContext {
    std::shared_ptr<AppState> state;         // always set in the application
    std::shared_ptr<SidecarClient> sidecar;  // null when the sidecar failed to start
    std::shared_ptr<AppHandle> app;
    // Where an asynchronous command runs the part that must block (libcurl); the dispatcher
    // sets it. Empty for direct callers: the part then runs on the caller's thread.
    asio::any_io_executor blocking;
};

using CommandResult = tl::expected<OrderedJson, std::string>;
using CommandHandler = std::function<CommandResult(const Json& args, const CommandContext& ctx)>;

// What the page receives: the result's JSON text, or the rejection text.
using CommandAnswer = tl::expected<std::string, std::string>;

// The answer's text, made the way the dispatcher makes it (invalid UTF-8 replaced); a failure to
// write it is the rejection.
CommandAnswer command_answer(CommandResult result) noexcept;

// The one answer of an asynchronous command. Copies share it: the first call answers, later
// calls are ignored, and when the last copy goes unanswered (a callback dropped unsent) the
// request is rejected, so no promise on the page is left waiting.
class Completion {
  public:
    using Sink = std::function<void(CommandResult)>;
    using AnswerSink = std::function<void(CommandAnswer)>;
    Completion(std::string_view command, Sink sink);
    // One that hands on the answer's text (the dispatcher's).
    static Completion answering(std::string_view command, AnswerSink sink);
    void operator()(CommandResult result) const;
    // Answers with a result already written as the JSON text of one value (a sidecar's result
    // passed on as it came); a sink that takes values gets it read back.
    void text(std::string json_text) const;

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

using AsyncCommandHandler =
    std::function<void(const Json& args, const CommandContext& ctx, Completion done)>;

enum class CommandExec { Sync, Async, Blocking };

struct CommandDef {
    std::string name;
    CommandExec exec;
    CommandHandler run;         // Sync and Blocking
    AsyncCommandHandler start;  // Async
};

// Runs `work` where the context says blocking work goes; an exception it throws answers `done`
// with its text.
void run_blocking(const CommandContext& ctx, Completion done, std::function<void()> work);

// "Command {} was not answered": what a request whose answer was lost is rejected with.
std::string command_not_answered(std::string_view name);

// Reads one command's arguments, in the order the handler asks for them.
class Args {
  public:
    Args(std::string_view command, const Json& args) : command_(command), args_(args) {}

    template <class T>
    tl::expected<T, std::string> required(std::string_view key) const {
        const Json* v = find(key);
        if (v == nullptr) {
            return tl::unexpected(
                invalid(key, fmt::format("command {} missing required key {}", command_, key)));
        }
        return convert<T>(key, *v);
    }

    // Missing and null both read as absent.
    template <class T>
    tl::expected<std::optional<T>, std::string> optional(std::string_view key) const {
        const Json* v = find(key);
        if (v == nullptr || v->is_null()) return std::optional<T>{};
        auto converted = convert<T>(key, *v);
        if (!converted) return tl::unexpected(converted.error());
        return std::optional<T>(std::move(*converted));
    }

    // Any JSON value, null included, but the key must be present.
    tl::expected<Json, std::string> required_value(std::string_view key) const {
        const Json* v = find(key);
        if (v == nullptr) {
            return tl::unexpected(
                invalid(key, fmt::format("command {} missing required key {}", command_, key)));
        }
        return *v;
    }

    std::string invalid(std::string_view key, std::string_view reason) const {
        return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
    }

  private:
    const Json* find(std::string_view key) const {
        if (!args_.is_object()) return nullptr;
        auto it = args_.find(key);
        return it == args_.end() ? nullptr : &*it;
    }

    template <class T>
    tl::expected<T, std::string> convert(std::string_view key, const Json& v) const {
        if constexpr (std::is_same_v<T, Json>) {
            return v;
        } else {
            try {
                // get<T>() converts between arithmetic types; arguments must keep their JSON type.
                if constexpr (std::is_same_v<T, bool>) {
                    if (!v.is_boolean()) throw_type(v, "boolean");
                } else if constexpr (std::is_integral_v<T>) {
                    if (!v.is_number_integer()) throw_type(v, "integer");
                } else if constexpr (std::is_floating_point_v<T>) {
                    if (!v.is_number()) throw_type(v, "number");
                } else if constexpr (std::is_same_v<T, std::string>) {
                    if (!v.is_string()) throw_type(v, "string");
                }
                return v.get<T>();
            } catch (const std::exception& e) {
                return tl::unexpected(invalid(key, e.what()));
            }
        }
    }

    [[noreturn]] static void throw_type(const Json& v, std::string_view expected) {
        throw std::invalid_argument(
            fmt::format("invalid type: {}, expected {}", v.type_name(), expected));
    }

    std::string command_;
    const Json& args_;
};

// The framework inputs; each fails with the "state not managed" text when absent.
tl::expected<std::shared_ptr<AppState>, std::string> need_state(const CommandContext& ctx,
                                                                std::string_view command);
tl::expected<std::shared_ptr<SidecarClient>, std::string> need_sidecar(const CommandContext& ctx,
                                                                       std::string_view command);
tl::expected<std::shared_ptr<AppHandle>, std::string> need_app(const CommandContext& ctx,
                                                               std::string_view command);

// Each module adds its commands; command_table() gathers them in one list.
void add_config_commands(std::vector<CommandDef>& table);   // settings, config, state, sidecar
void add_window_commands(std::vector<CommandDef>& table);   // close-to-tray flag
void add_picker_commands(std::vector<CommandDef>& table);   // folder and file choosers
void add_session_commands(std::vector<CommandDef>& table);  // account session
void add_assignment_commands(std::vector<CommandDef>& table);
void add_sidecar_commands(std::vector<CommandDef>& table);
void add_fax_commands(std::vector<CommandDef>& table);

const std::vector<CommandDef>& command_table();

}  // namespace quorvel
