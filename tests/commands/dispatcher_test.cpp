/*
 * Checks how CommandDispatcher finds a command, reports bad arguments or missing state, and
 * delivers one answer per request. Tests of the built-in commands use the default table with an
 * empty context, while those on threads, exceptions and answer text pass a small table of lambdas.
 * Synchronous commands answer before dispatch returns, so the call() helper can collect the result
 * in a local. Blocking and asynchronous ones answer from other threads, so those tests wait on
 * promises or a condition variable, and join the pool before counting answers.
 */
#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <set>

#include "commands/window_commands.h"
#include "support/command_answer.h"

namespace quorvel {
namespace {

class FakeSidecar : public SidecarClient {
  public:
    explicit FakeSidecar(bool ready) : ready_(ready) {}
    bool is_ready() const override { return ready_; }
    void request_async(std::string_view method, Json params, std::chrono::milliseconds timeout,
                       SidecarCallback done) override {
        done(scripted_reply(method, std::move(params), timeout));
    }
    // Every request gets a JSON null as a successful reply, whatever the method, parameters or
    // timeout.
    SidecarOutcome scripted_reply(std::string_view method, Json params,
                                  std::chrono::milliseconds timeout) {
        (void)method;
        (void)params;
        (void)timeout;
        return Json(nullptr);
    }

  private:
    bool ready_;
};

// What one dispatch did. The number of calls is kept apart from the result, because a second
// answer would overwrite the first and otherwise go unnoticed.
struct Answer {
    bool handled = false;
    int calls = 0;
    CommandResult result = OrderedJson(nullptr);
};

// The callback refers to the local Answer, so this may be used only for commands that answer
// before dispatch returns, or for names that are not handled at all.
Answer call(CommandDispatcher& d, const std::string& name, Json args) {
    Answer a;
    a.handled = d.dispatch(name, std::move(args), [&](CommandAnswer r) {
        ++a.calls;
        a.result = testing::parse_answer(r);
    });
    return a;
}

// Names must match exactly, including letter case and a trailing blank. For an unknown name
// dispatch returns false and never runs the callback, so its caller has to produce the refusal,
// for which command_not_found gives the text.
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
    // The full set of permitted names. The table may lack some of them, but it may not contain a
    // name from outside the set.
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
    // These must be registered as Sync, and no other command may be. The config tests rely on it,
    // since their call() reads the answer right after dispatch returns.
    const std::set<std::string> sync = {
        "get_settings",     "save_settings",       "get_config",
        "set_config",       "reload_config_files", "get_app_state",
        "sidecar_is_ready", "set_close_to_tray",   "get_close_to_tray"};
    std::set<std::string> seen;
    for (const auto& def : command_table()) {
        EXPECT_TRUE(known.count(def.name)) << def.name;
        // The insert reports false when the name is already in the set, which reveals a duplicate
        // entry.
        EXPECT_TRUE(seen.insert(def.name).second) << "registered twice: " << def.name;
        EXPECT_EQ(def.exec == CommandExec::Sync, sync.count(def.name) == 1) << def.name;
    }
    // The loop above checks only what is registered, so this one catches a synchronous command
    // missing from the table.
    for (const auto& name : sync) EXPECT_TRUE(seen.count(name)) << name;
}

TEST(Dispatcher, ArgumentAndStateErrors) {
    auto pool = std::make_shared<asio::thread_pool>(1);
    // Nothing is registered in the context, so a command whose arguments are all valid goes on to
    // fail on its missing state or sidecar.
    CommandDispatcher d(CommandContext{}, pool);
    struct Case {
        const char* command;
        Json args;
        std::string error;
    };
    // Arguments are checked before state. get_config without a section reports the argument
    // although the state is missing too, and the same command with complete arguments reports the
    // state.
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
        // A known command that fails still counts as handled, and the error arrives through the
        // callback, once.
        ASSERT_TRUE(a.handled);
        ASSERT_EQ(a.calls, 1);
        ASSERT_FALSE(a.result) << c.command;
        EXPECT_EQ(a.result.error(), c.error);
    }
}

TEST(Dispatcher, CloseToTrayFlag) {
    auto pool = std::make_shared<asio::thread_pool>(1);
    CommandDispatcher d(CommandContext{}, pool);
    // The flag is reached through free functions and not through the dispatcher, so it outlives
    // this test. It is set to a known value first and put back at the end.
    set_close_to_tray_flag(false);
    EXPECT_EQ(*call(d, "get_close_to_tray", Json::object()).result, false);
    // Unknown extra arguments are ignored, and success answers null.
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
    // Without a registered sidecar the command is rejected. That differs from answering false,
    // which means a sidecar is there but not ready.
    EXPECT_FALSE(call(d, "sidecar_is_ready", Json::object()).result);
    d.set_sidecar(std::make_shared<FakeSidecar>(true));
    EXPECT_EQ(*call(d, "sidecar_is_ready", Json::object()).result, true);
    // The handle can be replaced while the dispatcher is in use, and the next command must see the
    // new one.
    d.set_sidecar(std::make_shared<FakeSidecar>(false));
    EXPECT_EQ(*call(d, "sidecar_is_ready", Json::object()).result, false);
}

TEST(Dispatcher, PooledCommandsRunElsewhereAndAnswerOnce) {
    // Holds the "slow" handlers until the test lets them go. The future is shared because three
    // runs of the same handler wait on it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Carries a completion from the handler to the test, which answers it after the handler has
    // returned.
    std::promise<Completion> parked;
    const std::vector<CommandDef> table = {
        {"slow", CommandExec::Blocking,
         [released](const Json& args, const CommandContext&) -> CommandResult {
             released.wait();
             return OrderedJson(args.at("n"));
         }},
        {"throws", CommandExec::Blocking,
         [](const Json&, const CommandContext&) -> CommandResult {
             // An exception in a handler must turn into a rejection with its text and must not
             // escape on a pool thread.
             throw std::runtime_error("boom at the edge");
         }},
        {"sync_throws", CommandExec::Sync,
         [](const Json& args, const CommandContext&) -> CommandResult {
             // The lookup throws because the request has no such argument, which gives a
             // synchronous command an exception to deal with.
             return OrderedJson(args.at("missing"));
         }},
        // Answers twice: only the first counts.
        {"twice", CommandExec::Async, nullptr,
         [](const Json&, const CommandContext&, Completion done) {
             done(OrderedJson("first"));
             done(OrderedJson("second"));
         }},
        // Drops its completion unanswered: the request is still rejected.
        {"drops", CommandExec::Async, nullptr,
         [](const Json&, const CommandContext&, Completion) {}},
        {"async_throws", CommandExec::Async, nullptr,
         [](const Json&, const CommandContext&, Completion) {
             throw std::runtime_error("thrown before answering");
         }},
        // Keeps its completion for later, the way a command waiting on a reply does.
        {"parks", CommandExec::Async, nullptr,
         [&parked](const Json&, const CommandContext&, Completion done) {
             // Passes on a copy of the completion. The request stays open when the handler
             // returns, because a copy is still alive to answer it.
             parked.set_value(done);
         }},
    };
    // Three of the four threads will be blocked by "slow", which leaves one to run the rest. With
    // only three threads the waits below would time out, since the release comes after them.
    auto pool = std::make_shared<asio::thread_pool>(4);
    CommandDispatcher d(CommandContext{}, pool, table);

    // Guards the answers map, which callbacks fill from several threads while the test reads it.
    std::mutex m;
    std::condition_variable cv;
    std::map<std::string, std::vector<CommandResult>> answers;
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> ran_elsewhere{true};
    // The key is captured by value because the callback is used after this function has returned.
    // The other captures are references to locals, which is why the pool is joined before the test
    // ends.
    auto respond_as = [&](std::string key) {
        return [&, key](CommandAnswer r) {
            if (std::this_thread::get_id() == caller) ran_elsewhere = false;
            std::lock_guard g(m);
            answers[key].push_back(testing::parse_answer(r));
            cv.notify_all();
        };
    };
    // Waits up to ten seconds for the first answer under this key, so an unanswered command fails
    // the test instead of hanging it.
    auto wait_for = [&](const std::string& key) {
        std::unique_lock g(m);
        EXPECT_TRUE(cv.wait_for(g, std::chrono::seconds(10), [&] { return !answers[key].empty(); }))
            << key;
        return answers[key].front();
    };
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(d.dispatch("slow", {{"n", i}}, respond_as("slow")));
    for (const char* name : {"throws", "twice", "drops", "async_throws", "parks"}) {
        EXPECT_TRUE(d.dispatch(name, Json::object(), respond_as(name)));
    }
    EXPECT_EQ(wait_for("throws").error(), "boom at the edge");
    EXPECT_EQ(*wait_for("twice"), "first");
    EXPECT_EQ(wait_for("drops").error(), "Command drops was not answered");
    EXPECT_EQ(wait_for("async_throws").error(), "thrown before answering");
    // Answers from a new thread, neither the caller's nor one of the pool's. It also keeps the
    // answer off the test's own thread, which would clear ran_elsewhere.
    std::thread([done = parked.get_future().get()] { done(OrderedJson(7)); }).join();
    EXPECT_EQ(*wait_for("parks"), 7);
    // The handlers must be released before the join, which waits for all outstanding work and
    // would otherwise never return. After it no pool thread can add an answer, so the map is read
    // without the lock and a late second answer would already be counted.
    release.set_value();
    pool->join();
    EXPECT_EQ(answers["slow"].size(), 3u);
    EXPECT_EQ(answers["twice"].size(), 1u);
    EXPECT_TRUE(ran_elsewhere);

    // Run apart from the others because it answers on the calling thread, which the check on
    // ran_elsewhere would count as a failure.
    const Answer a = call(d, "sync_throws", Json::object());
    ASSERT_EQ(a.calls, 1);
    EXPECT_FALSE(a.result);
}

// A result passed on as text reaches the page as it stands (not read and written again), once;
// a completion whose sink takes values gets it read back.
TEST(Dispatcher, TextAnswersReachThePageAsTheyStand) {
    const std::vector<CommandDef> table = {
        {"as_text", CommandExec::Async, nullptr,
         [](const Json&, const CommandContext&, Completion done) {
             done.text(R"({"b": 1, "a":"\u00e9"})");
             done(OrderedJson("second"));
         }},
    };
    auto pool = std::make_shared<asio::thread_pool>(1);
    CommandDispatcher d(CommandContext{}, pool, table);
    std::promise<CommandAnswer> answer;
    int answers = 0;
    d.dispatch("as_text", Json::object(), [&](CommandAnswer a) {
        // Setting a promise twice throws, so only the first answer is stored and the counter
        // records any further one.
        if (++answers == 1) answer.set_value(a);
    });
    const CommandAnswer got = answer.get_future().get();
    // Joined before the count is read, so that the handler has finished its second attempt to
    // answer.
    pool->join();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, R"({"b": 1, "a":"\u00e9"})");
    EXPECT_EQ(answers, 1);

    CommandResult read_back;
    // This sink takes a parsed value and not text, so the completion has to read the text back. It
    // runs before the statement ends, which lets the result be checked at once.
    Completion("c", [&](CommandResult r) { read_back = std::move(r); }).text(R"({"b":1,"a":2})");
    ASSERT_TRUE(read_back);
    EXPECT_EQ(read_back->dump(), R"({"b":1,"a":2})") << "the text's own order";
    // Text that cannot be parsed reaches the sink as an error.
    Completion("c", [&](CommandResult r) { read_back = std::move(r); }).text("not json");
    EXPECT_FALSE(read_back);
}

// Outside text (a file name, a service's refusal) can hold bytes that are not UTF-8: the answer
// carries them replaced, and the page always gets an answer.
TEST(Dispatcher, AnswersWithInvalidUtf8AreWrittenReplaced) {
    const std::vector<CommandDef> table = {
        {"bad_text", CommandExec::Sync,
         [](const Json&, const CommandContext&) -> CommandResult {
             // The byte E9 opens a three-byte UTF-8 sequence that never follows, so the text is
             // invalid. The JSON library throws by default when it writes such a string, which
             // would leave the page without its answer.
             return OrderedJson{{"path", "/srv/caf\xe9"}};
         }},
        {"bad_text_async", CommandExec::Async, nullptr,
         [](const Json&, const CommandContext&, Completion done) {
             done(OrderedJson{{"path", "\xff"}});
         }},
    };
    auto pool = std::make_shared<asio::thread_pool>(1);
    CommandDispatcher d(CommandContext{}, pool, table);
    // One promise for each way of answering, because the asynchronous answer may still be on its
    // way when dispatch returns.
    std::promise<CommandAnswer> sync_answer, async_answer;
    d.dispatch("bad_text", Json::object(), [&](CommandAnswer a) { sync_answer.set_value(a); });
    d.dispatch("bad_text_async", Json::object(),
               [&](CommandAnswer a) { async_answer.set_value(a); });
    // Each bad byte becomes EF BF BD, the UTF-8 form of the replacement character U+FFFD, and the
    // text around it is kept.
    EXPECT_EQ(sync_answer.get_future().get().value(), "{\"path\":\"/srv/caf\xEF\xBF\xBD\"}");
    EXPECT_EQ(async_answer.get_future().get().value(), "{\"path\":\"\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace quorvel
