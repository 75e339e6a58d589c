// select_folder, select_save_folder and select_fax_files: the native choosers, opened through the
// application handle's FileDialogs. The command task waits on a one-shot channel while the user
// looks at the dialog; the dialog never holds a thread of the pool by itself.
#include <future>
#include <memory>

#include "commands/command_table.h"
#include "config/config_store.h"
#include "platform/documents_folder.h"
#include "platform/file_dialogs.h"

namespace quorvel {

namespace {

// The sending half of one dialog's channel. Dropped without a value (the dialog was never shown
// or its callback was lost), it closes the channel instead.
class DialogSender {
  public:
    explicit DialogSender(std::shared_ptr<std::promise<DialogAnswer>> p) : promise_(std::move(p)) {}
    ~DialogSender() {
        if (!sent_) promise_->set_exception(std::make_exception_ptr(std::runtime_error("closed")));
    }
    void send(DialogAnswer answer) {
        if (sent_) return;
        sent_ = true;
        promise_->set_value(std::move(answer));
    }

  private:
    std::shared_ptr<std::promise<DialogAnswer>> promise_;
    bool sent_ = false;
};

tl::expected<DialogAnswer, std::string> ask(AppHandle& app, DialogRequest request) {
    FileDialogs* dialogs = app.file_dialogs();
    if (dialogs == nullptr) return tl::unexpected(std::string("channel closed"));
    auto promise = std::make_shared<std::promise<DialogAnswer>>();
    auto answer = promise->get_future();
    {
        auto sender = std::make_shared<DialogSender>(std::move(promise));
        dialogs->show(std::move(request),
                      [sender](DialogAnswer picked) { sender->send(std::move(picked)); });
    }
    try {
        return answer.get();
    } catch (const std::exception&) {
        return tl::unexpected(std::string("channel closed"));
    }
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

CommandResult select_folder(const Json&, const CommandContext& ctx) {
    auto app = need_app(ctx, "select_folder");
    if (!app) return tl::unexpected(app.error());
    auto answer = ask(**app, folder_request("Select folder"));
    if (!answer) return tl::unexpected(answer.error());
    return picked_folder(*answer);
}

CommandResult select_save_folder(const Json&, const CommandContext& ctx) {
    auto app = need_app(ctx, "select_save_folder");
    if (!app) return tl::unexpected(app.error());
    auto state = need_state(ctx, "select_save_folder");
    if (!state) return tl::unexpected(state.error());
    auto answer = ask(**app, folder_request("Select where to save downloaded faxes"));
    if (!answer) return tl::unexpected(answer.error());
    if (answer->empty()) return picked_folder(*answer);  // cancelled: the stored folder stays
    ConfigStore& device = *(*state)->device;
    device.set("Fax Options", "save_path", Json(answer->front()));
    if (auto saved = device.save(); !saved)
        return tl::unexpected(config_error_message(saved.error()));
    return picked_folder(*answer);
}

CommandResult select_fax_files(const Json&, const CommandContext& ctx) {
    auto app = need_app(ctx, "select_fax_files");
    if (!app) return tl::unexpected(app.error());
    DialogRequest r;
    r.kind = DialogRequest::Kind::PickFiles;
    r.title = "Select files to fax";
    r.filters = {
        {"Fax Files",
         {"pdf", "doc", "docx", "html", "htm", "jpg", "jpeg", "png", "tif", "tiff", "txt"}}};
    r.initial_folder = documents_folder();
    auto answer = ask(**app, std::move(r));
    if (!answer) return tl::unexpected(answer.error());
    OrderedJson out = OrderedJson::object();
    out["paths"] = *answer;
    return out;
}

}  // namespace

void add_picker_commands(std::vector<CommandDef>& table) {
    table.push_back({"select_folder", CommandExec::Async, select_folder});
    table.push_back({"select_save_folder", CommandExec::Async, select_save_folder});
    table.push_back({"select_fax_files", CommandExec::Async, select_fax_files});
}

}  // namespace quorvel
