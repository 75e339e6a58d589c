// GTK's print dialog. The sidecar has no window of its own, so GTK runs on a thread of its own,
// initialised the first time a dialog is asked for; everything GTK does happens on that thread.
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "logging/sidecar_log.h"
#include "system/print_dialog.h"

namespace quorvel::fax_sidecar {

namespace {

// Log target for this file's warnings: a print that fails after show() has returned is reported
// only there.
constexpr std::string_view kTarget = "fax_sidecar::print";
// Longest time show() blocks its caller while the GTK thread builds the dialog and puts it on
// screen.
constexpr auto kShowLimit = std::chrono::seconds(15);
// How long the test hook waits for the dialog to list its printer.
constexpr int kAnswerTries = 200;  // of 50 ms

class GtkPrintDialog;

// One dialog from request to close. show() allocates it and hands the raw pointer to the GTK
// thread; finish() deletes it. `shown` releases the waiting show(), and `announced` keeps it from
// being set twice, which would throw.
struct OpenDialog {
    GtkPrintDialog* owner;
    std::filesystem::path file;
    GtkWidget* dialog;
    PrintDialog::Chosen chosen;
    std::promise<void> shown;
    bool announced = false;
};

// Public methods run on the caller's thread and pass work to the GTK thread with
// g_main_context_invoke(), then wait on a future. Widgets are touched only inside those callbacks.
// A dialog goes from open_dialog() through its "response" signal to finish(), which prints or
// drops the choice and frees everything.
class GtkPrintDialog final : public PrintDialog {
  public:
    // The quit request goes through the context, so the running loop handles it between events.
    // `loop_` is still null if no dialog was ever requested or GTK failed to start; in the second
    // case start() has already joined the thread.
    ~GtkPrintDialog() override {
        if (loop_ != nullptr) {
            g_main_context_invoke(
                context_,
                [](gpointer loop) -> gboolean {
                    g_main_loop_quit(static_cast<GMainLoop*>(loop));
                    return G_SOURCE_REMOVE;
                },
                loop_);
        }
        if (thread_.joinable()) thread_.join();
    }

    tl::expected<void, std::string> show(const std::filesystem::path& file,
                                         const std::string& title, const std::string& preselect,
                                         Chosen chosen) override {
        if (auto started = start(); !started) return started;
        auto* open = new OpenDialog{this, file, nullptr, std::move(chosen), {}, false};
        // Taken before the pointer is handed over, since the GTK thread may finish with `open` and
        // delete it at any time afterwards.
        auto shown = open->shown.get_future();
        struct Request {
            OpenDialog* open;
            std::string title;
            std::string preselect;
        };
        // Carries its own copies of the texts, because after a timeout show() returns while the
        // request may still be queued.
        auto* request = new Request{open, title, preselect};
        g_main_context_invoke(
            context_,
            [](gpointer data) -> gboolean {
                std::unique_ptr<Request> r(static_cast<Request*>(data));
                r->open->owner->open_dialog(r->open, r->title, r->preselect);
                return G_SOURCE_REMOVE;
            },
            request);
        // Becomes ready when the dialog is mapped, or in finish() when it closes without having
        // been mapped.
        if (shown.wait_for(kShowLimit) != std::future_status::ready) {
            return tl::unexpected(std::string("the print dialog did not open"));
        }
        return {};
    }

    bool answer_open_dialog(bool print) override {
        {
            // Besides answering early, this guarantees that `context_` is set below: a current
            // dialog exists only after start() has succeeded.
            std::lock_guard guard(lock_);
            if (current_ == nullptr) return false;
        }
        std::promise<bool> done;
        auto answered = done.get_future();
        struct Answer {
            GtkPrintDialog* self;
            bool print;
            std::promise<bool> done;
            int tries = 0;
        };
        // Freed by the timer callback on whichever tick settles the answer.
        auto* a = new Answer{this, print, std::move(done)};
        g_main_context_invoke(
            context_,
            [](gpointer data) -> gboolean {
                // Polls from a timer so that the loop stays free between ticks to receive the
                // printer list. The timer attaches to the default context, the one this thread
                // runs.
                g_timeout_add(
                    50,
                    [](gpointer d) -> gboolean {
                        auto* a = static_cast<Answer*>(d);
                        // Looked up again on each tick, because the user may have closed the
                        // dialog since the last one and `open` would then be gone.
                        OpenDialog* open = a->self->current();
                        if (open == nullptr) {
                            a->done.set_value(false);
                            delete a;
                            return G_SOURCE_REMOVE;
                        }
                        auto* dialog = GTK_PRINT_UNIX_DIALOG(open->dialog);
                        const bool listed =
                            gtk_print_unix_dialog_get_selected_printer(dialog) != nullptr;
                        // Only Print waits for a printer; Cancel goes through on the first tick.
                        // With 200 tries of 50 ms, Print is pressed after about 10 seconds even if
                        // nothing is listed, and finish() then logs that no printer was chosen.
                        if (a->print && !listed && ++a->tries < kAnswerTries)
                            return G_SOURCE_CONTINUE;
                        // Runs finish() before it returns, so `open` is already deleted on the
                        // next line and must not be used again.
                        gtk_dialog_response(GTK_DIALOG(open->dialog),
                                            a->print ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL);
                        a->done.set_value(true);
                        delete a;
                        return G_SOURCE_REMOVE;
                    },
                    data);
                return G_SOURCE_REMOVE;
            },
            a);
        // Blocks until the timer settles the answer. Calling this on the GTK thread would stall
        // the loop that runs the timer.
        return answered.get();
    }

  private:
    // Starts GTK at most once. Later calls get the remembered outcome, so a failed start is not
    // retried. The lock is held while waiting, which works because the new thread does not take it
    // during initialisation.
    tl::expected<void, std::string> start() {
        std::lock_guard guard(lock_);
        if (started_) {
            if (!ready_) return tl::unexpected(start_error_);
            return {};
        }
        started_ = true;
        std::promise<std::string> init;
        auto initialised = init.get_future();
        thread_ = std::thread([this, &init] {
            // The default context belongs to this thread from here on.
            if (!gtk_init_check(nullptr, nullptr)) {
                init.set_value("no display is available for the print dialog");
                return;
            }
            // Both members are set before the promise, so a caller that gets past start() can use
            // them without the lock.
            context_ = g_main_context_default();
            loop_ = g_main_loop_new(context_, FALSE);
            init.set_value("");
            g_main_loop_run(loop_);
        });
        start_error_ = initialised.get();
        ready_ = start_error_.empty();
        if (!ready_) {
            thread_.join();
            return tl::unexpected(start_error_);
        }
        return {};
    }

    // Takes the lock itself; calling it with `lock_` held would deadlock, as std::mutex is not
    // recursive.
    OpenDialog* current() {
        std::lock_guard guard(lock_);
        return current_;
    }

    // On the GTK thread.
    void open_dialog(OpenDialog* open, const std::string& title, const std::string& preselect) {
        GtkWidget* dialog = gtk_print_unix_dialog_new(title.c_str(), nullptr);
        open->dialog = dialog;
        auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
        // Tells GTK that the program handles copies itself: finish() reads the count and passes it
        // on in PrintChoice.
        gtk_print_unix_dialog_set_manual_capabilities(unix_dialog, GTK_PRINT_CAPABILITY_COPIES);
        if (!preselect.empty()) {
            GtkPrintSettings* settings = gtk_print_settings_new();
            gtk_print_settings_set_printer(settings, preselect.c_str());
            gtk_print_unix_dialog_set_settings(unix_dialog, settings);
            g_object_unref(settings);
        }
        gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
        // A window can be mapped more than once, hence the `announced` test.
        g_signal_connect(dialog, "map", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                             auto* o = static_cast<OpenDialog*>(data);
                             if (!o->announced) {
                                 o->announced = true;
                                 o->shown.set_value();
                             }
                         }),
                         open);
        g_signal_connect(dialog, "response",
                         G_CALLBACK(+[](GtkDialog*, gint response, gpointer data) {
                             auto* o = static_cast<OpenDialog*>(data);
                             o->owner->finish(o, response);
                         }),
                         open);
        // The swap happens under the lock, but the old dialog is answered after its release,
        // because that response runs finish(), which locks again.
        OpenDialog* previous = nullptr;
        {
            std::lock_guard guard(lock_);
            previous = current_;
            current_ = open;
        }
        // One dialog at a time: a second request closes the first one unanswered.
        if (previous != nullptr)
            gtk_dialog_response(GTK_DIALOG(previous->dialog), GTK_RESPONSE_CANCEL);
        gtk_window_present(GTK_WINDOW(dialog));
    }

    // On the GTK thread.
    void finish(OpenDialog* open, gint response) {
        {
            std::lock_guard guard(lock_);
            // A replaced dialog finishes when `current_` already points to its successor, which
            // must stay registered.
            if (current_ == open) current_ = nullptr;
        }
        auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(open->dialog);
        if (response == GTK_RESPONSE_OK) {
            GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(unix_dialog);
            GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(unix_dialog);
            // Holds plain copies, because the thread that runs `chosen` outlives the dialog and
            // `open`.
            PrintChoice choice;
            if (printer != nullptr) choice.printer = gtk_printer_get_name(printer);
            choice.copies = std::max(1, gtk_print_settings_get_n_copies(settings));
            g_object_unref(settings);
            if (printer != nullptr && gtk_printer_is_virtual(printer)) {
                print_with_gtk(open, printer, unix_dialog);
            } else if (printer == nullptr) {
                slog::warn(kTarget, "the print dialog chose no printer; nothing printed");
            } else {
                // Printing talks to CUPS and may take a moment; the dialog thread stays free.
                std::thread([chosen = open->chosen, choice] { chosen(choice); }).detach();
            }
        }
        // A dialog closed before it was mapped still has to release the show() waiting for it.
        if (!open->announced) {
            open->announced = true;
            open->shown.set_value();
        }
        // The widget's signal handlers hold `open`, so the widget goes first.
        gtk_widget_destroy(open->dialog);
        delete open;
    }

    // On the GTK thread: GTK's own destinations take PDF only.
    static void print_with_gtk(OpenDialog* open, GtkPrinter* printer, GtkPrintUnixDialog* dialog) {
        const std::string path = open->file.string();
        if (!gtk_printer_accepts_pdf(printer)) {
            slog::warn(kTarget, "{} cannot take {}; nothing printed", gtk_printer_get_name(printer),
                       path);
            return;
        }
        GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(dialog);
        // The new job is one reference held here: the failure path below drops it, and otherwise
        // the completion callback does once sending ends, well after this method has returned.
        GtkPrintJob* job = gtk_print_job_new(open->file.filename().c_str(), printer, settings,
                                             gtk_print_unix_dialog_get_page_setup(dialog));
        g_object_unref(settings);
        GError* error = nullptr;
        if (!gtk_print_job_set_source_file(job, path.c_str(), &error)) {
            slog::warn(kTarget, "cannot print {}: {}", path, error->message);
            g_error_free(error);
            g_object_unref(job);
            return;
        }
        gtk_print_job_send(
            job,
            +[](GtkPrintJob* j, gpointer, const GError* e) {
                if (e != nullptr) slog::warn(kTarget, "printing failed: {}", e->message);
                g_object_unref(j);
            },
            nullptr, nullptr);
    }

    // Guards the start state and `current_`, which callers and the GTK thread share.
    std::mutex lock_;
    bool started_ = false;
    bool ready_ = false;
    std::string start_error_;
    std::thread thread_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    OpenDialog* current_ = nullptr;
};

}  // namespace

std::unique_ptr<PrintDialog> PrintDialog::create() {
    return std::make_unique<GtkPrintDialog>();
}

}  // namespace quorvel::fax_sidecar
