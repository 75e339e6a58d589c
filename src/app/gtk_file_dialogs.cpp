/*
 * Turns a dialog request into a GTK native chooser and hands the chosen paths back through a
 * callback. show() queues the work for the main thread, where it sets the chooser up, connects
 * on_response and shows it without waiting for the user. A heap-allocated OpenDialog carries the
 * chooser and the callback from show() to on_response, which frees both and then reports the
 * answer. A dismissed dialog gives an empty answer.
 */
#include "app/gtk_file_dialogs.h"

namespace quorvel {

namespace {

struct OpenDialog {
    GtkFileChooserNative* chooser;
    std::function<void(DialogAnswer)> done;
};

GtkFileChooserAction action_of(DialogRequest::Kind kind) {
    switch (kind) {
        case DialogRequest::Kind::PickFolder:
        case DialogRequest::Kind::PickFolders:
            return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
        case DialogRequest::Kind::SaveFile:
            return GTK_FILE_CHOOSER_ACTION_SAVE;
        default:
            return GTK_FILE_CHOOSER_ACTION_OPEN;
    }
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* open = static_cast<OpenDialog*>(data);
    DialogAnswer answer;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
        for (GSList* f = files; f != nullptr; f = f->next) {
            // g_file_get_path gives null for a file that has no local path, such as one on a
            // remote location; that file is left out of the answer.
            if (gchar* path = g_file_get_path(G_FILE(f->data))) {
                answer.emplace_back(path);
                g_free(path);
            }
        }
        g_slist_free_full(files, g_object_unref);
    }
    // The callback is moved out first, so it outlives `open` and runs when the chooser is already
    // released.
    auto done = std::move(open->done);
    g_object_unref(open->chooser);
    delete open;
    done(std::move(answer));
}

}  // namespace

void GtkFileDialogs::show(DialogRequest request, std::function<void(DialogAnswer)> done) {
    // The lambda is mutable so that `done` can be moved out of it. It captures `this`, so the
    // object must still exist when the queue runs it.
    queue_->post([this, request = std::move(request), done = std::move(done)]() mutable {
        const GtkFileChooserAction action = action_of(request.kind);
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
            request.title.c_str(), parent_, action,
            action == GTK_FILE_CHOOSER_ACTION_SAVE ? "_Save" : "_Select", "_Cancel");
        GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
        gtk_file_chooser_set_select_multiple(fc,
                                             request.kind == DialogRequest::Kind::PickFiles ||
                                                 request.kind == DialogRequest::Kind::PickFolders);
        if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
            gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
            if (request.default_name) {
                gtk_file_chooser_set_current_name(fc, request.default_name->c_str());
            }
        }
        for (const auto& f : request.filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, f.name.c_str());
            for (const auto& ext : f.extensions) {
                // Both cases: scanners and Windows machines write ".PDF" as often as ".pdf".
                std::string lower = "*." + ext, upper = "*." + ext;
                for (auto& c : lower) c = static_cast<char>(g_ascii_tolower(c));
                for (auto& c : upper) c = static_cast<char>(g_ascii_toupper(c));
                gtk_file_filter_add_pattern(filter, lower.c_str());
                // An extension without letters, such as "7", gives "*.7" both times and is added
                // once; "Pdf" gives "*.pdf" and "*.PDF".
                if (upper != lower) gtk_file_filter_add_pattern(filter, upper.c_str());
            }
            gtk_file_chooser_add_filter(fc, filter);  // takes the filter
        }
        if (request.initial_folder) {
            gtk_file_chooser_set_current_folder(fc, request.initial_folder->c_str());
        }
        auto* open = new OpenDialog{chooser, std::move(done)};
        g_signal_connect(chooser, "response", G_CALLBACK(&on_response), open);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    });
}

}  // namespace quorvel
