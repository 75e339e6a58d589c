#include "webview/framework_plugins.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_reply.h"

namespace quorvel {
namespace {

using testing::RecordingReply;

class FakeWindow final : public WindowControl {
  public:
    bool show() override { return log("show"); }
    bool hide() override { return log("hide"); }
    bool minimize() override { return log("minimize"); }
    bool unminimize() override { return log("unminimize"); }
    bool set_focus() override { return log("set_focus"); }
    std::vector<std::string> calls;

  private:
    bool log(const char* c) {
        calls.emplace_back(c);
        return false;  // failures must not matter
    }
};

// Keeps requests and their callbacks at matching positions, so pending[i] answers requests[i].
// Nothing is answered until a test calls the callback, as with a dialog the user has left open.
class FakeDialogs final : public FileDialogs {
  public:
    void show(DialogRequest request, std::function<void(DialogAnswer)> done) override {
        requests.push_back(std::move(request));
        pending.push_back(std::move(done));
    }
    std::vector<DialogRequest> requests;
    std::vector<std::function<void(DialogAnswer)>> pending;
};

class FakeNotifier final : public Notifier {
  public:
    void notify(const std::string& title, const std::string& body, Done done) override {
        // A failing notifier reports the error through the same callback and records nothing, so
        // `shown` holds only notifications that succeeded.
        if (fail) return done(tl::unexpected(std::string("no notification service")));
        shown.emplace_back(title, body);
        done({});
    }
    bool fail = false;
    std::vector<std::pair<std::string, std::string>> shown;
};

// Answers at once with what the test set.
class FakeUpdateService final : public UpdateService {
  public:
    void check(CheckDone done) override { done(check_answer); }
    void download_and_install(DownloadListener listener, InstallDone done) override {
        // All progress events are delivered before the final answer, also when that answer is an
        // error.
        for (const auto& e : events) listener(e);
        done(install_answer);
    }
    // The default is a successful check that found nothing, which is different from a failed one.
    tl::expected<std::optional<UpdateOffer>, std::string> check_answer = std::nullopt;
    std::vector<DownloadEvent> events;
    tl::expected<void, std::string> install_answer;
};

class PluginsTest : public ::testing::Test {
  protected:
    // The router starts with the application's own grants, so these calls pass the same permission
    // check as the real page's. The services are filled in before the plugins are registered with
    // them. The fakes are declared ahead of router_, and members are destroyed in reverse order,
    // so they outlive it.
    PluginsTest() : router_(GrantTable::application(), {}) {
        services_.window = &window_;
        services_.listeners = &listeners_;
        services_.broadcast = [this](const std::string& e, std::string p) {
            broadcasts_.emplace_back(e, std::move(p));
        };
        services_.exit = [this](int code) { exits_.push_back(code); };
        services_.relaunch = [this] { ++relaunches_; };
        services_.dialogs = &dialogs_;
        services_.notifier = &notifier_;
        services_.updater = &updater_;
        add_framework_plugins(router_, services_);
    }

    // The reply is shared because a command may hold on to it and answer after call() has
    // returned, as the dialog commands do.
    std::shared_ptr<RecordingReply> call(const std::string& name, Json args = Json::object()) {
        auto reply = std::make_shared<RecordingReply>();
        // Every call is made as the "main" window, so a different "label" in the arguments names
        // the target and not the caller.
        router_.route(name, std::move(args), {"main", true}, reply);
        return reply;
    }

    FakeWindow window_;
    EventListeners listeners_;
    FakeDialogs dialogs_;
    FakeNotifier notifier_;
    FakeUpdateService updater_;
    FrameworkServices services_;
    BridgeRouter router_;
    std::vector<std::pair<std::string, std::string>> broadcasts_;
    std::vector<int> exits_;
    int relaunches_ = 0;
};

TEST_F(PluginsTest, WindowControlsActOnMainOnly) {
    for (const char* c : {"hide", "show", "set_focus", "unminimize"}) {
        auto r = call(std::string("plugin:window|") + c, {{"label", "main"}});
        // FakeWindow returned false, yet the reply is a plain null and not an error.
        EXPECT_EQ(r->value, Json(nullptr)) << c;  // operation errors are not reported
    }
    EXPECT_EQ(window_.calls, (std::vector<std::string>{"hide", "show", "set_focus", "unminimize"}));
    // An unknown label is rejected by name. This differs from a failed operation, which is passed
    // over in silence.
    EXPECT_EQ(call("plugin:window|hide", {{"label", "other"}})->error, "window not found: other");
}

TEST_F(PluginsTest, HideGoesToTheTrayOnlyWhileATrayHostShowsTheIcon) {
    bool host = true;
    services_.tray_host = [&host] { return host; };
    call("plugin:window|hide", {{"label", "main"}});
    host = false;  // e.g. the panel ended
    call("plugin:window|hide", {{"label", "main"}});
    EXPECT_EQ(window_.calls, (std::vector<std::string>{"hide", "minimize"}));
}

TEST_F(PluginsTest, ListenAndUnlistenTrackTheSubscription) {
    // The handler number sent by the page comes back as the event id, and unlisten below uses the
    // same 4 to end the subscription.
    EXPECT_EQ(call("plugin:event|listen", {{"event", "fax_received"}, {"handler", 4}})->value,
              Json(4));
    EXPECT_TRUE(listeners_.has("fax_received"));
    call("plugin:event|unlisten", {{"event", "fax_received"}, {"eventId", 4}});
    EXPECT_FALSE(listeners_.has("fax_received"));
    // Without a handler there is nothing to call back, so the request is rejected instead of being
    // stored.
    EXPECT_TRUE(call("plugin:event|listen", {{"event", "x"}})->error.has_value());
}

TEST_F(PluginsTest, EmitBroadcastsThePayload) {
    call("plugin:event|emit", {{"event", "ping"}, {"payload", {{"n", 1}}}});
    call("plugin:event|emit", {{"event", "bare"}});
    ASSERT_EQ(broadcasts_.size(), 2u);
    // The payload is broadcast as compact JSON text, so the comparison is between strings.
    EXPECT_EQ(broadcasts_[0], (std::pair<std::string, std::string>{"ping", R"({"n":1})"}));
    // An event without a payload is still sent, with the text "null", so listeners always get
    // valid JSON.
    EXPECT_EQ(broadcasts_[1].second, "null");
}

TEST_F(PluginsTest, DialogOpenMapsOptionsAndAnswers) {
    // "directory" selects the folder picker, "multiple" the picker for several files, and the save
    // command its own kind.
    auto folder =
        call("plugin:dialog|open", {{"options", {{"directory", true}, {"title", "Save fax to"}}}});
    auto files =
        call("plugin:dialog|open",
             {{"options",
               {{"multiple", true}, {"filters", {{{"name", "CSV"}, {"extensions", {"csv"}}}}}}}});
    auto save = call("plugin:dialog|save", {{"options", {{"defaultPath", "contacts.csv"}}}});
    ASSERT_EQ(dialogs_.requests.size(), 3u);
    EXPECT_EQ(dialogs_.requests[0].kind, DialogRequest::Kind::PickFolder);
    EXPECT_EQ(dialogs_.requests[0].title, "Save fax to");
    EXPECT_EQ(dialogs_.requests[1].kind, DialogRequest::Kind::PickFiles);
    ASSERT_EQ(dialogs_.requests[1].filters.size(), 1u);
    EXPECT_EQ(dialogs_.requests[1].filters[0].extensions, std::vector<std::string>{"csv"});
    EXPECT_EQ(dialogs_.requests[2].kind, DialogRequest::Kind::SaveFile);
    // For saving, "defaultPath" arrives as the suggested file name.
    EXPECT_EQ(dialogs_.requests[2].default_name, "contacts.csv");
    EXPECT_EQ(folder->answers, 0);  // nothing until the user answers

    // One callback type serves all three dialogs: it takes a list of paths, and an empty list
    // means that the user cancelled.
    dialogs_.pending[0]({"/home/u/faxes"});
    dialogs_.pending[1]({"/a.csv", "/b.csv"});
    dialogs_.pending[2]({});  // cancelled
    // The answer's shape follows the request: one string for a single choice, an array when
    // several files were allowed, and null after a cancel.
    EXPECT_EQ(folder->value, Json("/home/u/faxes"));
    EXPECT_EQ(files->value, (Json{"/a.csv", "/b.csv"}));
    EXPECT_EQ(save->value, Json(nullptr));
}

TEST_F(PluginsTest, NotificationsAreGrantedAndSent) {
    // The page's permission questions are answered with yes directly, without asking the notifier.
    EXPECT_EQ(call("plugin:notification|is_permission_granted")->value, Json(true));
    EXPECT_EQ(call("plugin:notification|request_permission")->value, Json("granted"));
    call("plugin:notification|notify", {{"options", {{"title", "Quorvel"}, {"body", "New fax"}}}});
    // The fields are accepted with or without the "options" wrapper. This call has no title, so
    // the application's name is used in its place.
    call("plugin:notification|notify", {{"body", "untitled"}});
    ASSERT_EQ(notifier_.shown.size(), 2u);
    EXPECT_EQ(notifier_.shown[0], (std::pair<std::string, std::string>{"Quorvel", "New fax"}));
    EXPECT_EQ(notifier_.shown[1].first, "Quorvel");
    // The failure is turned on only after the successful calls; the notifier's own text then
    // becomes the error the page sees.
    notifier_.fail = true;
    EXPECT_EQ(call("plugin:notification|notify", {{"title", "t"}})->error,
              "no notification service");
}

TEST_F(PluginsTest, ProcessExitAndRestart) {
    // The exit service here only records the code, so the command can still reply. In the running
    // program that service would end the process.
    EXPECT_EQ(call("plugin:process|exit", {{"code", 0}})->value, Json(nullptr));
    call("plugin:process|exit", {{"code", 3}});
    call("plugin:process|restart");
    // Two codes and one relaunch show that restart goes through its own service and not through
    // exit.
    EXPECT_EQ(exits_, (std::vector<int>{0, 3}));
    EXPECT_EQ(relaunches_, 1);
}

TEST_F(PluginsTest, UpdaterCheckAnswersTheOfferNothingOrTheError) {
    // Nothing has been set yet, so this is the fake's default, and "no update" reaches the page as
    // null.
    EXPECT_EQ(call("plugin:updater|check")->value, Json(nullptr));

    // The first two fields are the offered and the current version, in that order. The reply
    // renames the second to "currentVersion" and sends the unset date as null, not as a missing
    // key.
    updater_.check_answer = UpdateOffer{"3.6.0", "3.5.3", "Faster sending", std::nullopt};
    EXPECT_EQ(call("plugin:updater|check")->value, (Json{{"version", "3.6.0"},
                                                         {"currentVersion", "3.5.3"},
                                                         {"body", "Faster sending"},
                                                         {"date", nullptr}}));

    updater_.check_answer = tl::unexpected(std::string("the update feed answered HTTP 503"));
    EXPECT_EQ(call("plugin:updater|check")->error, "the update feed answered HTTP 503");
}

TEST_F(PluginsTest, UpdaterDownloadSendsProgressEventsThenAnswers) {
    // Each kind uses only one of the two numbers: Started the total length, Progress the size of
    // its chunk. Finished uses neither, and its message has no "data" at all.
    updater_.events = {{DownloadEvent::Kind::Started, 1000, 0},
                       {DownloadEvent::Kind::Progress, std::nullopt, 600},
                       {DownloadEvent::Kind::Progress, std::nullopt, 400},
                       {DownloadEvent::Kind::Finished, std::nullopt, 0}};
    EXPECT_EQ(call("plugin:updater|download_and_install")->value, Json(nullptr));
    std::vector<Json> payloads;
    // All progress travels under one event name, and the kind is told by the "event" field inside
    // the payload. The reply to the command itself stays null.
    for (const auto& [event, payload] : broadcasts_) {
        EXPECT_EQ(event, kUpdateProgressEvent);
        payloads.push_back(Json::parse(payload));
    }
    EXPECT_EQ(payloads, (std::vector<Json>{
                            {{"event", "Started"}, {"data", {{"contentLength", 1000}}}},
                            {{"event", "Progress"}, {"data", {{"chunkLength", 600}}}},
                            {{"event", "Progress"}, {"data", {{"chunkLength", 400}}}},
                            {{"event", "Finished"}},
                        }));

    // A server may not announce the length, in which case the total is left unset.
    updater_.events = {{DownloadEvent::Kind::Started, std::nullopt, 0}};
    updater_.install_answer = tl::unexpected(std::string("the update was refused: bad"));
    // The installer's error becomes the reply, although the Started event was broadcast before it;
    // the page has to be ready for a download that begins and then fails.
    EXPECT_EQ(call("plugin:updater|download_and_install")->error, "the update was refused: bad");
    EXPECT_EQ(Json::parse(broadcasts_.back().second)["data"]["contentLength"], nullptr);
}

}  // namespace
}  // namespace quorvel
