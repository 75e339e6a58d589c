// The floor for a large command result: a bare WebKitGTK window whose message handler replies
// with the same envelope text the application's bridge sends ({"ok":true,"value":...}), which
// the page parses the same way. Prints the median of the round trips in milliseconds.
//
//   webview_floor [megabytes=10] [rounds=7]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Filled once in main before the page loads and left unchanged, because on_get hands out its bytes
// without copying them first.
std::string g_envelope;

// ROUNDS is a placeholder that main fills in. The page awaits one reply before asking for the
// next, and the time includes JSON.parse. After a numeric sort it reports times[rounds >> 1]:
// index 3 of 7 rounds, the true median, and the upper of the two middle values for an even count.
const char* kPage = R"(<!doctype html><script>
const rounds = ROUNDS;
(async () => {
  const times = [];
  for (let i = 0; i < rounds; i++) {
    const t0 = performance.now();
    const reply = await window.webkit.messageHandlers.floor.postMessage('get');
    const answer = JSON.parse(reply);
    if (!answer.ok || answer.value.length === 0) throw new Error('bad reply');
    times.push(performance.now() - t0);
  }
  times.sort((a, b) => a - b);
  window.webkit.messageHandlers.done.postMessage(String(times[rounds >> 1]));
})();
</script>)";

gboolean on_get(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                gpointer) {
    // The static form only points at g_envelope, which saves one copy of the whole text in each
    // measured round.
    GBytes* bytes = g_bytes_new_static(g_envelope.data(), g_envelope.size());
    JSCValue* text = jsc_value_new_string_from_bytes(jsc_value_get_context(value), bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply, text);
    g_object_unref(text);
    return TRUE;
}

gboolean on_done(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                 gpointer) {
    gchar* ms = jsc_value_to_string(value);
    std::printf("%s\n", ms);
    // The output may be a pipe, where stdout is buffered, so the number is pushed out at once.
    std::fflush(stdout);
    g_free(ms);
    JSCValue* none = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, none);
    g_object_unref(none);
    // Makes gtk_main in main return, which is how the program ends after the page's report.
    gtk_main_quit();
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    const long megabytes = argc > 1 ? std::atol(argv[1]) : 10;
    const long rounds = argc > 2 ? std::atol(argv[2]) : 7;
    gtk_init(&argc, &argv);
    // The letter A needs no escaping in JSON, so the default of 10 gives exactly 10,485,760
    // characters of value inside the envelope.
    g_envelope = R"({"ok":true,"value":")" + std::string(megabytes * 1024 * 1024, 'A') + "\"}";

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The part after the two colons is the handler's name, which sends each message to its own
    // callback. The signals are connected before the handlers are registered, so no message can
    // arrive unheard.
    g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(on_get),
                     nullptr);
    g_signal_connect(content, "script-message-with-reply-received::done", G_CALLBACK(on_done),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor",
                                                                           nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "done",
                                                                           nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);

    std::string page = kPage;
    // The search is case-sensitive, so it passes over the variable rounds and finds the
    // placeholder, whose length is the 6.
    page.replace(page.find("ROUNDS"), 6, std::to_string(rounds));
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "https://floor.invalid/");
    gtk_main();
    return 0;
}
