// select_folder, select_save_folder and select_fax_files: the native choosers, opened through the
// application handle's FileDialogs. The command finishes from the dialog's response (on the
// thread the dialogs answer on: GTK's main thread in the application); no thread waits for the
// user.
#include <memory>

#include <fmt/format.h>

#include "commands/command_table.h"
#include "common/utf8.h"
#include "config/config_store.h"
#include "platform/documents_folder.h"
#include "platform/file_dialogs.h"

namespace quorvel {

namespace {

constexpr const char* kChannelClosed = "channel closed";

// The sending half of one dialog's channel. Dropped without a value (the dialog was never shown
// or its callback was lost), it closes the channel instead.
class DialogSender {
  public:
    using Finish = std::function<void(DialogAnswer)>;
    DialogSender(Completion done, Finish finish)
        : done_(std::move(done)), finish_(std::move(finish)) {}
    ~DialogSender() {
        if (!sent_) done_(tl::unexpected(std::string(kChannelClosed)));
    }
    DialogSender(const DialogSender&) = delete;
    DialogSender& operator=(const DialogSender&) = delete;

    void send(DialogAnswer answer) {
        if (sent_) return;
        sent_ = true;
        try {
            finish_(std::move(answer));
        } catch (const std::exception& e) {
            done_(tl::unexpected(std::string(e.what())));
        }
    }

  private:
    Completion done_;
    Finish finish_;
    bool sent_ = false;
};

// Shows the dialog; `finish` runs with the user's answer, and `done` gets "channel closed" when
// no answer ever comes.
void ask(AppHandle& app, DialogRequest request, Completion done, DialogSender::Finish finish) {
    FileDialogs* dialogs = app.file_dialogs();
    if (dialogs == nullptr) return done(tl::unexpected(std::string(kChannelClosed)));
    auto sender = std::make_shared<DialogSender>(std::move(done), std::move(finish));
    dialogs->show(std::move(request),
                  [sender](DialogAnswer picked) { sender->send(std::move(picked)); });
}

// A path is handed on, stored and shown as text; one whose name is not UTF-8 cannot be, so it is
// refused here instead of turning into a different path (or an unwritable value) further on.
std::optional<std::string> unusable_path(const DialogAnswer& answer) {
    for (const auto& path : answer) {
        if (!is_valid_utf8(path)) {
            return fmt::format(
                "The name of the chosen item is not valid UTF-8 text, so Quorvel cannot use it: "
                "{}. Rename it or choose another.",
                utf8_lossy(path));
        }
    }
    return std::nullopt;
}

OrderedJson picked_folder(const DialogAnswer& answer) {
    OrderedJson out = OrderedJson::object();
    out["path"] = answer.empty() ? OrderedJson(nullptr) : OrderedJson(answer.front());
    return out;
}

DialogRequest folder_request(std::string title) {
    DialogRequest r;
    r.kind = DialogRequest::Kind::PickFolder;
    r.title = std::move(title);
    return r;
}

void select_folder(const Json&, const CommandContext& ctx, Completion done) {
    auto app = need_app(ctx, "select_folder");
    if (!app) return done(tl::unexpected(app.error()));
    ask(**app, folder_request("Select folder"), done, [done](DialogAnswer answer) {
        if (auto bad = unusable_path(answer)) return done(tl::unexpected(std::move(*bad)));
        done(picked_folder(answer));
    });
}

void select_save_folder(const Json&, const CommandContext& ctx, Completion done) {
    auto app = need_app(ctx, "select_save_folder");
    if (!app) return done(tl::unexpected(app.error()));
    auto state = need_state(ctx, "select_save_folder");
    if (!state) return done(tl::unexpected(state.error()));
    ask(**app, folder_request("Select where to save downloaded faxes"), done,
        [done, state = *state](DialogAnswer answer) {
            if (answer.empty()) return done(picked_folder(answer));  // the stored folder stays
            if (auto bad = unusable_path(answer)) return done(tl::unexpected(std::move(*bad)));
            ConfigStore& device = *state->device;
            device.set("Fax Options", "save_path", Json(answer.front()));
            if (auto saved = device.save(); !saved) {
                return done(tl::unexpected(config_error_message(saved.error())));
            }
            done(picked_folder(answer));
        });
}

void select_fax_files(const Json&, const CommandContext& ctx, Completion done) {
    auto app = need_app(ctx, "select_fax_files");
    if (!app) return done(tl::unexpected(app.error()));
    DialogRequest r;
    r.kind = DialogRequest::Kind::PickFiles;
    r.title = "Select files to fax";
    r.filters = {
        {"Fax Files",
         {"pdf", "doc", "docx", "html", "htm", "jpg", "jpeg", "png", "tif", "tiff", "txt"}}};
    r.initial_folder = documents_folder();
    ask(**app, std::move(r), done, [done](DialogAnswer answer) {
        if (auto bad = unusable_path(answer)) return done(tl::unexpected(std::move(*bad)));
        OrderedJson out = OrderedJson::object();
        out["paths"] = std::move(answer);
        done(std::move(out));
    });
}

}  // namespace

void add_picker_commands(std::vector<CommandDef>& table) {
    table.push_back({"select_folder", CommandExec::Async, nullptr, select_folder});
    table.push_back({"select_save_folder", CommandExec::Async, nullptr, select_save_folder});
    table.push_back({"select_fax_files", CommandExec::Async, nullptr, select_fax_files});
}

}  // namespace quorvel
