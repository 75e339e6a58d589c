#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <set>

#include "commands/window_commands.h"

namespace quorvel {
namespace {

class FakeSidecar : public SidecarClient {
public:
    explicit FakeSidecar(bool ready) : ready_(ready) {}
    bool is_ready() const override { return ready_; }
    tl::expected<Json, SidecarError> request(std::string_view, Json,
                                             std::chrono::milliseconds) override {
        return Json(nullptr);
    }

private:
    bool ready_;
};

struct Answer {
    bool handled = false;
    int calls = 0;
    CommandResult result = OrderedJson(nullptr);
};

Answer call(CommandDispatcher& d, const std::string& name, Json args) {
    Answer a;
    a.handled = d.dispatch(name, std::move(args), [&](CommandResult r) {
        ++a.calls;
        a.result = std::move(r);
    });
    return a;
}

TEST(Dispatcher, UnknownNamesAreNotHandled) {
    auto pool = std::make_shared<asio::thread_pool>(1);
    CommandDispatcher d(CommandContext{}, pool);
    for (const char* name :
         {"GET_CLOSE_TO_TRAY", "Get_Close_To_Tray", "get_close_to_tray ", "nope", ""}) {
        const Answer a = call(d, name, Json::object());
        EXPECT_FALSE(a.handled) << name;
        EXPECT_EQ(a.calls, 0) << name;
    }
    EXPECT_EQ(command_not_found("nope"), "Command nope not found");
}

TEST(CommandTable, NamesAreUniqueAndFromTheCommandSet) {
    const std::set<std::string> known = {"get_settings",
                                         "save_settings",
                                         "get_config",
                                         "set_config",
                                         "reload_config_files",
                                         "get_app_state",
                                         "sidecar_is_ready",
                                         "set_close_to_tray",
                                         "get_close_to_tray",
                                         "select_folder",
                                         "select_save_folder",
                                         "select_fax_files",
                                         "initialize_session",
                                         "retrieve_token",
                                         "list_assignments",
                                         "request_assignments",
                                         "unregister_assignments",
                                         "sidecar_rpc",
                                         "get_fax_history",
                                         "get_fax_pdf",
                                         "get_fax_thumbnail",
                                         "tag_fax",
                                         "send_fax"};
    const std::set<std::string> sync = {
        "get_settings",     "save_settings",       "get_config",
        "set_config",       "reload_config_files", "get_app_state",
        "sidecar_is_ready", "set_close_to_tray",   "get_close_to_tray"};
    std::set<std::string> seen;
    for (const auto& def : command_table()) {
        EXPECT_TRUE(known.count(def.name)) << def.name;
        EXPECT_TRUE(seen.insert(def.name).second) << "registered twice: " << def.name;
        EXPECT_EQ(def.exec == CommandExec::Sync, sync.count(def.name) == 1) << def.name;
    }
    for (const auto& name : sync) EXPECT_TRUE(seen.count(name)) << name;
}

TEST(Dispatcher, ArgumentAndStateErrors) {
    auto pool = std::make_shared<asio::thread_pool>(1);
    CommandDispatcher d(CommandContext{}, pool);
    struct Case {
        const char* command;
        Json args;
        std::string error;
    };
    const Case cases[] = {
        {"get_config",
         {{"source", "device"}, {"key", "k"}},
         "invalid args `section` for command `get_config`: command get_config missing required key "
         "section"},
        {"get_config",
         {{"source", 1}, {"section", "s"}, {"key", "k"}},
         "invalid args `source` for command `get_config`: invalid type: number, expected string"},
        {"set_config",
         {{"source", "device"}, {"section", "s"}, {"key", "k"}},
         "invalid args `value` for command `set_config`: command set_config missing required key "
         "value"},
        {"set_close_to_tray",
         {{"enabled", "true"}},
         "invalid args `enabled` for command `set_close_to_tray`: invalid type: string, expected "
         "boolean"},
        {"save_settings", Json::object(),
         "invalid args `settings` for command `save_settings`: command save_settings missing "
         "required key settings"},
        {"save_settings",
         {{"settings", {{"polling_frequency", "5"}}}},
         "invalid args `settings` for command `save_settings`: invalid type: string \"5\", "
         "expected i64 "
         "(field `polling_frequency`)"},
        {"get_config",
         {{"source", "device"}, {"section", "s"}, {"key", "k"}},
         "state not managed for field `state` on command `get_config`. You must call `.manage()` "
         "before "
         "using this command"},
        {"sidecar_is_ready", Json::object(),
         "state not managed for field `sidecar` on command `sidecar_is_ready`. You must call "
         "`.manage()` "
         "before using this command"},
        {"get_settings", Json::object(),
         "state not managed for field `state` on command `get_settings`. You must call `.manage()` "
         "before "
         "using this command"},
    };
    for (const auto& c : cases) {
        const Answer a = call(d, c.command, c.args);
        ASSERT_TRUE(a.handled);
        ASSERT_EQ(a.calls, 1);
        ASSERT_FALSE(a.result) << c.command;
        EXPECT_EQ(a.result.error(), c.error);
    }
}

TEST(Dispatcher, CloseToTrayFlag) {
    auto pool = std::make_shared<asio::thread_pool>(1);
    CommandDispatcher d(CommandContext{}, pool);
    set_close_to_tray_flag(false);
    EXPECT_EQ(*call(d, "get_close_to_tray", Json::object()).result, false);
    EXPECT_EQ(*call(d, "set_close_to_tray", {{"enabled", true}, {"extra", 1}}).result, nullptr);
    EXPECT_TRUE(close_to_tray());
    EXPECT_FALSE(call(d, "set_close_to_tray", {{"enabled", "false"}}).result);
    EXPECT_TRUE(close_to_tray()) << "an ill-typed argument changes nothing";
    EXPECT_EQ(*call(d, "get_close_to_tray", Json::object()).result, true);
    set_close_to_tray_flag(false);
}

TEST(Dispatcher, SidecarReadyFollowsTheRegisteredHandle) {
    auto pool = std::make_shared<asio::thread_pool>(1);
    CommandDispatcher d(CommandContext{}, pool);
    EXPECT_FALSE(call(d, "sidecar_is_ready", Json::object()).result);
    d.set_sidecar(std::make_shared<FakeSidecar>(true));
    EXPECT_EQ(*call(d, "sidecar_is_ready", Json::object()).result, true);
    d.set_sidecar(std::make_shared<FakeSidecar>(false));
    EXPECT_EQ(*call(d, "sidecar_is_ready", Json::object()).result, false);
}

TEST(Dispatcher, AsyncCommandsRunOnThePoolAndAnswerOnce) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const std::vector<CommandDef> table = {
        {"slow", CommandExec::Async,
         [released](const Json& args, const CommandContext&) -> CommandResult {
             released.wait();
             return OrderedJson(args.at("n"));
         }},
        {"throws", CommandExec::Async,
         [](const Json&, const CommandContext&) -> CommandResult {
             throw std::runtime_error("boom at the edge");
         }},
        {"sync_throws", CommandExec::Sync,
         [](const Json& args, const CommandContext&) -> CommandResult {
             return OrderedJson(args.at("missing"));
         }},
    };
    auto pool = std::make_shared<asio::thread_pool>(4);
    CommandDispatcher d(CommandContext{}, pool, table);

    std::mutex m;
    std::condition_variable cv;
    std::vector<CommandResult> answers;
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> ran_elsewhere{true};
    auto respond = [&](CommandResult r) {
        if (std::this_thread::get_id() == caller) ran_elsewhere = false;
        std::lock_guard g(m);
        answers.push_back(std::move(r));
        cv.notify_all();
    };
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(d.dispatch("slow", {{"n", i}}, respond));
    EXPECT_TRUE(d.dispatch("throws", Json::object(), respond));
    {
        std::unique_lock g(m);
        ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(10), [&] { return answers.size() == 1; }));
        EXPECT_EQ(answers[0].error(), "boom at the edge");
    }
    release.set_value();
    pool->join();
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_TRUE(ran_elsewhere);

    const Answer a = call(d, "sync_throws", Json::object());
    ASSERT_EQ(a.calls, 1);
    EXPECT_FALSE(a.result);
}

}  // namespace
}  // namespace quorvel
