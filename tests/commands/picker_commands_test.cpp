/*
 * Runs the folder and file picker commands against scripted dialogs and checks the answers, the
 * dialog requests and what is saved. Each test queues dialog answers with script(), dispatches a
 * command, and afterwards looks at the recorded requests or at the Device store. Scripted answers
 * are used up in order, one per dialog shown. Since a picker may answer from another thread,
 * call() blocks on a promise; the late-answer test holds the dialog callbacks back itself.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <mutex>

#include <asio/post.hpp>

#include "commands/dispatcher.h"
#include "config/config_store.h"
#include "support/command_answer.h"
#include "support/fake_file_dialogs.h"
#include "support/sandbox.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// Unlike the config fixture, this one builds the state in SetUp. A test that needs different files
// at load time has to create state_ and dispatcher_ again.
class PickerCommandsTest : public testing::SandboxTest {
  protected:
    void SetUp() override {
        SandboxTest::SetUp();
        state_ = AppState::create();
        dispatcher_ =
            std::make_unique<CommandDispatcher>(CommandContext{state_, nullptr, app_}, pool_);
    }

    // Blocks until the command has answered, so a scripted dialog answer must be queued first. The
    // promise is shared because the callback is stored in a copyable function object, which a
    // promise alone would not allow.
    CommandResult call(const std::string& name) {
        auto done = std::make_shared<std::promise<CommandResult>>();
        auto answer = done->get_future();
        EXPECT_TRUE(dispatcher_->dispatch(name, Json::object(), [done](CommandAnswer r) {
            done->set_value(testing::parse_answer(r));
        }));
        return answer.get();
    }

    std::shared_ptr<testing::DialogAppHandle> app_ = std::make_shared<testing::DialogAppHandle>();
    std::shared_ptr<asio::thread_pool> pool_ = std::make_shared<asio::thread_pool>(2);
    std::shared_ptr<AppState> state_;
    std::unique_ptr<CommandDispatcher> dispatcher_;
};

TEST_F(PickerCommandsTest, FolderPickersAnswerPathOrNull) {
    app_->dialogs.script(DialogAnswer{"/srv/winrx"});
    // An empty answer stands for a cancelled dialog. The folder pickers turn it into a null path
    // and not into an error.
    app_->dialogs.script(DialogAnswer{});
    EXPECT_EQ(call("select_folder").value(), (OrderedJson{{"path", "/srv/winrx"}}));
    EXPECT_EQ(call("select_folder").value(), (OrderedJson{{"path", nullptr}}));
    auto requests = app_->dialogs.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].kind, DialogRequest::Kind::PickFolder);
    EXPECT_EQ(requests[0].title, "Select folder");
    EXPECT_TRUE(requests[0].filters.empty());
    EXPECT_FALSE(requests[0].initial_folder.has_value());
}

TEST_F(PickerCommandsTest, SaveFolderIsStoredOnlyWhenPicked) {
    state_->device->set("Fax Options", "save_path", "/old");
    state_->device->set("UserSettings", "theme", "dark");
    app_->dialogs.script(DialogAnswer{});
    // Cancelling is a success with a null path and must leave the stored folder alone.
    EXPECT_EQ(call("select_save_folder").value(), (OrderedJson{{"path", nullptr}}));
    EXPECT_EQ(state_->device->get("Fax Options", "save_path"), "/old");

    app_->dialogs.script(DialogAnswer{"/home/u/Faxes"});
    EXPECT_EQ(call("select_save_folder").value(), (OrderedJson{{"path", "/home/u/Faxes"}}));
    EXPECT_EQ(app_->dialogs.requests().back().title, "Select where to save downloaded faxes");
    // Loads the file again from disk, so the check covers what was saved and not just what is in
    // memory.
    auto reread = ConfigStore::load(device_config(), "Device");
    EXPECT_EQ(reread->get("Fax Options", "save_path"), "/home/u/Faxes");
    EXPECT_EQ(reread->get("UserSettings", "theme"), "dark");  // the rest saved unchanged
}

TEST_F(PickerCommandsTest, SaveFolderFailureRejectsButKeepsThePickInMemory) {
    // The Device file's folder cannot be created: a file stands where the folder should be.
    fs::create_directories(device_config().parent_path().parent_path());
    fs::remove_all(device_config().parent_path());
    testing::write_file(device_config().parent_path(), "not a folder");
    // Built again after the folder has been replaced, so that the state is loaded from this
    // layout.
    state_ = AppState::create();
    dispatcher_ = std::make_unique<CommandDispatcher>(CommandContext{state_, nullptr, app_}, pool_);
    app_->dialogs.script(DialogAnswer{"/picked"});
    auto r = call("select_save_folder");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().rfind("i/o: ", 0) == 0 ||
                r.error() == "missing parent directory for config path")
        << r.error();
    // The pick is set in memory before the save is tried, and a failed save does not undo it.
    EXPECT_EQ(state_->device->get("Fax Options", "save_path"), "/picked");
}

TEST_F(PickerCommandsTest, FaxFilesUseTheFaxFilterAndDocuments) {
    const fs::path docs = root() / "home" / "Documents";
    // Must exist before the command runs, because the dialog starts there only when the folder is
    // present.
    fs::create_directories(docs);
    app_->dialogs.script(DialogAnswer{"/c.pdf", "/a.tif", "/b.txt"});
    // The paths come back in the order the dialog gave them, not sorted.
    EXPECT_EQ(call("select_fax_files").value(),
              (OrderedJson{{"paths", {"/c.pdf", "/a.tif", "/b.txt"}}}));
    app_->dialogs.script(DialogAnswer{});
    // Cancelling gives an empty list here, where the folder pickers give null.
    EXPECT_EQ(call("select_fax_files").value(), (OrderedJson{{"paths", OrderedJson::array()}}));

    auto r = app_->dialogs.requests().front();
    EXPECT_EQ(r.kind, DialogRequest::Kind::PickFiles);
    EXPECT_EQ(r.title, "Select files to fax");
    ASSERT_EQ(r.filters.size(), 1u);
    EXPECT_EQ(r.filters[0].name, "Fax Files");
    EXPECT_EQ(r.filters[0].extensions,
              (std::vector<std::string>{"pdf", "doc", "docx", "html", "htm", "jpg", "jpeg", "png",
                                        "tif", "tiff", "txt"}));
    EXPECT_EQ(r.initial_folder, docs);
}

TEST_F(PickerCommandsTest, FaxFilesOpenAtTheDefaultWithoutDocuments) {
    app_->dialogs.script(DialogAnswer{});
    ASSERT_TRUE(call("select_fax_files").has_value());
    EXPECT_FALSE(app_->dialogs.requests().front().initial_folder.has_value());
}

// A name that is not UTF-8 cannot travel as text: each picker refuses it plainly, and the save
// folder keeps its stored value (every later settings call would otherwise carry the bad bytes).
TEST_F(PickerCommandsTest, PathsThatAreNotUtf8AreRefusedBeforeAnyStore) {
    state_->device->set("Fax Options", "save_path", "/old");
    const std::string bad = "/srv/caf\xe9";
    for (const char* command : {"select_folder", "select_save_folder", "select_fax_files"}) {
        SCOPED_TRACE(command);
        // The bad path comes second, after a usable one. Even the commands that answer a single
        // path must refuse, so every path in the dialog's answer is checked and not only the
        // first.
        app_->dialogs.script(DialogAnswer{"/fine", bad});
        auto r = call(command);
        ASSERT_FALSE(r.has_value());
        // The message has to travel as text itself, so the bad byte E9 appears in it as the
        // replacement character.
        EXPECT_EQ(r.error(),
                  "The name of the chosen item is not valid UTF-8 text, so Quorvel cannot use it: "
                  "/srv/caf\xEF\xBF\xBD. Rename it or choose another.");
    }
    EXPECT_EQ(state_->device->get("Fax Options", "save_path"), "/old");
    EXPECT_FALSE(fs::exists(device_config())) << "nothing was saved";
}

// The command finishes from the dialog's answer, whenever it comes; no pool thread waits for it.
TEST_F(PickerCommandsTest, ALateAnswerFinishesTheCommandWithoutHoldingAThread) {
    // Stores each callback without calling it, like a dialog the user has not answered yet. The
    // lock is needed because show may run on a pool thread while the test reads the list.
    struct LateDialogs final : FileDialogs {
        void show(DialogRequest, std::function<void(DialogAnswer)> done) override {
            std::lock_guard hold(lock);
            waiting.push_back(std::move(done));
        }
        std::mutex lock;
        std::vector<std::function<void(DialogAnswer)>> waiting;
    };
    struct LateApp final : testing::RecordingEventSink {
        FileDialogs* file_dialogs() override { return &dialogs; }
        LateDialogs dialogs;
    };
    auto app = std::make_shared<LateApp>();
    auto one_thread = std::make_shared<asio::thread_pool>(1);
    CommandDispatcher d(CommandContext{state_, nullptr, app}, one_thread);
    constexpr int kOpen = 4;
    // Sized once and never grown, because each callback keeps a reference to its own promise.
    std::vector<std::promise<CommandAnswer>> answers(kOpen);
    for (auto& a : answers) {
        ASSERT_TRUE(d.dispatch("select_folder", Json::object(),
                               [&a](CommandAnswer r) { a.set_value(std::move(r)); }));
    }
    // More dialogs open than the pool has threads: all of them are on screen at once.
    std::promise<void> idle;
    // The pool has one thread, and this task is queued after the four commands. It can run only if
    // none of them is still holding that thread.
    asio::post(*one_thread, [&] { idle.set_value(); });
    ASSERT_EQ(idle.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    std::vector<std::function<void(DialogAnswer)>> waiting;
    {
        std::lock_guard hold(app->dialogs.lock);
        // The callbacks are moved out under the lock and called after it is released, so no
        // command finishes while the list is locked.
        waiting = std::move(app->dialogs.waiting);
    }
    ASSERT_EQ(waiting.size(), static_cast<std::size_t>(kOpen));
    // Each dialog gets its own path, "/f0" to "/f3", so an answer delivered to the wrong command
    // would be noticed.
    for (int i = 0; i < kOpen; ++i) waiting[i](DialogAnswer{"/f" + std::to_string(i)});
    for (int i = 0; i < kOpen; ++i) {
        EXPECT_EQ(testing::parse_answer(answers[i].get_future().get()).value(),
                  (OrderedJson{{"path", "/f" + std::to_string(i)}}));
    }
}

TEST_F(PickerCommandsTest, DroppedDialogClosesTheChannel) {
    // Scripting no answer at all differs from an empty one: the dialog goes away without replying,
    // and the command is rejected instead of answering a null path.
    app_->dialogs.script(std::nullopt);
    EXPECT_EQ(call("select_folder").error(), "channel closed");
}

}  // namespace
}  // namespace quorvel
