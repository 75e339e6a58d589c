#include "webview/framework_plugins.h"

#include <memory>

#include <fmt/format.h>

namespace quorvel {

namespace {

// The page's calls carry their options either at the top level or under "options".
const Json& options_of(const Json& args) {
    // Static because the function returns a reference: a plain local would be gone before the
    // caller reads it.
    static const Json empty = Json::object();
    // An "options" value that is not an object is ignored and the top level is used instead. The
    // result points into args, so handlers read what they need from it before they return and pass
    // only copies to later callbacks.
    if (args.contains("options") && args["options"].is_object()) return args["options"];
    return args.is_object() ? args : empty;
}

// A missing key and a value of another type both give an empty string, so callers cannot tell them
// from an empty text. With {"title": 5} the open dialog falls back to its default title.
std::string text_of(const Json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Counts only a JSON true. A missing key, 1 or "true" all read as false.
bool flag_of(const Json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_boolean() && it->get<bool>();
}

// Skips malformed parts instead of failing the call: [{"name": "PDF", "extensions": ["pdf", 3]},
// 7] gives one filter, PDF with just "pdf". An object without usable extensions is still kept,
// with an empty extension list.
std::vector<FileFilter> filters_of(const Json& o) {
    std::vector<FileFilter> out;
    auto it = o.find("filters");
    if (it == o.end() || !it->is_array()) return out;
    for (const auto& f : *it) {
        if (!f.is_object()) continue;
        FileFilter filter{text_of(f, "name"), {}};
        if (f.contains("extensions") && f["extensions"].is_array()) {
            for (const auto& e : f["extensions"]) {
                if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
            }
        }
        out.push_back(std::move(filter));
    }
    return out;
}

// "defaultPath" names a folder to start in, or a file (save dialogs: folder plus name).
void apply_default_path(DialogRequest& req, const std::string& path, bool is_save) {
    if (path.empty()) return;
    std::filesystem::path p(path);
    std::error_code ec;
    // The error_code form does not throw, so a path that is missing or cannot be read simply
    // counts as no folder and is treated as a file path below.
    if (std::filesystem::is_directory(p, ec)) {
        req.initial_folder = p;
        return;
    }
    // The name is kept even when its folder does not exist. With an existing /home/u,
    // "/home/u/a.pdf" gives a save dialog that folder and the name a.pdf, while an open dialog
    // gets the folder alone; a bare "a.pdf" sets only the save name.
    if (is_save) req.default_name = p.filename().string();
    if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec)) {
        req.initial_folder = p.parent_path();
    }
}

PluginHandler window_op(const FrameworkServices& s, std::function<void(WindowControl&)> op) {
    return [&s, op = std::move(op)](const Json& args, const ReplyPtr& reply) {
        const std::string label = text_of(args, "label");
        if ((!label.empty() && label != s.window_label) || s.window == nullptr) {
            reply->reject(fmt::format("window not found: {}", label));
            return;
        }
        op(*s.window);  // errors of window operations are ignored
        reply->resolve(Json(nullptr));
    };
}

void add_event_commands(BridgeRouter& r, const FrameworkServices& s) {
    r.add_plugin_command("plugin:event|listen", [&s](const Json& args, const ReplyPtr& reply) {
        const std::string event = text_of(args, "event");
        auto id = args.find("handler");
        if (event.empty() || id == args.end() || !id->is_number_integer()) {
            reply->reject("invalid args for plugin:event|listen: need event and handler");
            return;
        }
        // The page's handler id doubles as the event id: it is stored with the listener and sent
        // back as the answer, and the unlisten command expects that same number as "eventId".
        s.listeners->listen(event, id->get<long long>());
        reply->resolve(Json(id->get<long long>()));
    });
    r.add_plugin_command("plugin:event|unlisten", [&s](const Json& args, const ReplyPtr& reply) {
        auto id = args.find("eventId");
        // A missing or non-integer id removes nothing but still resolves, so the page's cleanup
        // does not fail on it.
        if (id != args.end() && id->is_number_integer()) {
            s.listeners->unlisten(text_of(args, "event"), id->get<long long>());
        }
        reply->resolve(Json(nullptr));
    });
    r.add_plugin_command("plugin:event|emit", [&s](const Json& args, const ReplyPtr& reply) {
        const std::string event = text_of(args, "event");
        if (event.empty()) {
            reply->reject("invalid args for plugin:event|emit: need event");
            return;
        }
        auto payload = args.find("payload");
        // The broadcast takes finished JSON text, not a Json value, so an absent payload is passed
        // as the text null.
        s.broadcast(event, payload == args.end() ? "null" : json_text(*payload));
        reply->resolve(Json(nullptr));
    });
}

void add_dialog_commands(BridgeRouter& r, const FrameworkServices& s) {
    // Shared by both dialog commands, which each copy it because this local is gone once
    // registration ends. The copy holds only the reference to s, so the dialogs pointer is checked
    // anew on each call.
    auto show = [&s](DialogRequest req, bool single_answer, const ReplyPtr& reply) {
        if (s.dialogs == nullptr) {
            reply->reject("file dialogs are not available");
            return;
        }
        // A dialog dropped unanswered rejects through the reply's own destructor.
        s.dialogs->show(std::move(req), [reply, single_answer](DialogAnswer answer) {
            // An answer without paths becomes null, not an empty array, even when several choices
            // were allowed.
            if (answer.empty()) {
                reply->resolve(Json(nullptr));
            } else if (single_answer) {
                // The shape follows what was asked, not how much was chosen: with "multiple" set,
                // one chosen file still arrives as an array of one, otherwise as a plain string.
                reply->resolve(Json(answer.front()));
            } else {
                reply->resolve(Json(answer));
            }
        });
    };
    r.add_plugin_command("plugin:dialog|open", [show](const Json& args, const ReplyPtr& reply) {
        const Json& o = options_of(args);
        const bool directory = flag_of(o, "directory");
        const bool multiple = flag_of(o, "multiple");
        DialogRequest req;
        req.kind =
            directory
                ? (multiple ? DialogRequest::Kind::PickFolders : DialogRequest::Kind::PickFolder)
                : (multiple ? DialogRequest::Kind::PickFiles : DialogRequest::Kind::PickFile);
        req.title = text_of(o, "title");
        if (req.title.empty()) req.title = directory ? "Select folder" : "Open";
        req.filters = filters_of(o);
        apply_default_path(req, text_of(o, "defaultPath"), false);
        show(std::move(req), !multiple, reply);
    });
    r.add_plugin_command("plugin:dialog|save", [show](const Json& args, const ReplyPtr& reply) {
        const Json& o = options_of(args);
        DialogRequest req;
        req.kind = DialogRequest::Kind::SaveFile;
        req.title = text_of(o, "title");
        if (req.title.empty()) req.title = "Save";
        req.filters = filters_of(o);
        apply_default_path(req, text_of(o, "defaultPath"), true);
        show(std::move(req), true, reply);
    });
}

void add_notification_commands(BridgeRouter& r, const FrameworkServices& s) {
    // Desktop notifications need no permission on this platform.
    r.add_plugin_command("plugin:notification|is_permission_granted",
                         [](const Json&, const ReplyPtr& reply) { reply->resolve(Json(true)); });
    r.add_plugin_command(
        "plugin:notification|request_permission",
        [](const Json&, const ReplyPtr& reply) { reply->resolve(Json("granted")); });
    r.add_plugin_command(
        "plugin:notification|permission_state",
        [](const Json&, const ReplyPtr& reply) { reply->resolve(Json("granted")); });
    r.add_plugin_command("plugin:notification|notify",
                         [&s](const Json& args, const ReplyPtr& reply) {
                             const Json& o = options_of(args);
                             std::string title = text_of(o, "title");
                             if (title.empty()) title = "Quorvel";
                             if (s.notifier == nullptr) {
                                 reply->reject("notifications are not available");
                                 return;
                             }
                             // The callback holds its own copy of the reply, which keeps it alive
                             // until the service reports back, after this handler has returned.
                             s.notifier->notify(title, text_of(o, "body"),
                                                [reply](tl::expected<void, std::string> sent) {
                                                    if (!sent) {
                                                        reply->reject(sent.error());
                                                    } else {
                                                        reply->resolve(Json(nullptr));
                                                    }
                                                });
                         });
}

void add_process_commands(BridgeRouter& r, const FrameworkServices& s) {
    r.add_plugin_command("plugin:process|exit", [&s](const Json& args, const ReplyPtr& reply) {
        int code = 0;
        // Anything but an integer leaves the code at 0, so {"code": "3"} exits with 0.
        if (auto c = args.find("code"); c != args.end() && c->is_number_integer()) {
            code = c->get<int>();
        }
        // The answer is given before the exit is requested, since the page may not be there to
        // receive it afterwards. The restart command keeps the same order.
        reply->resolve(Json(nullptr));
        s.exit(code);
    });
    r.add_plugin_command("plugin:process|restart", [&s](const Json&, const ReplyPtr& reply) {
        reply->resolve(Json(nullptr));
        s.relaunch();
    });
}

// Turns one updater event into the JSON the page reads. An unknown total size is sent as null
// rather than 0, so the page can tell it from an empty download.
Json download_event_payload(const DownloadEvent& e) {
    switch (e.kind) {
        case DownloadEvent::Kind::Started:
            return {
                {"event", "Started"},
                {"data",
                 {{"contentLength", e.content_length ? Json(*e.content_length) : Json(nullptr)}}}};
        case DownloadEvent::Kind::Progress:
            return {{"event", "Progress"}, {"data", {{"chunkLength", e.chunk_length}}}};
        case DownloadEvent::Kind::Finished:
            // Leaves the switch for the final return, so the function returns a value whichever
            // way the switch ends.
            break;
    }
    return {{"event", "Finished"}};
}

// The update card's two calls. Both answer from the updater's worker thread; the download's
// progress travels as events because a call has only one answer.
void add_updater_commands(BridgeRouter& r, const FrameworkServices& s) {
    r.add_plugin_command("plugin:updater|check", [&s](const Json&, const ReplyPtr& reply) {
        if (s.updater == nullptr) {
            reply->reject("updates are not available");
            return;
        }
        s.updater->check([reply](tl::expected<std::optional<UpdateOffer>, std::string> found) {
            // Two layers are unpacked here: the outer one says whether the check worked, the inner
            // one whether it found an update. Failure rejects, no update resolves to null, and an
            // offer resolves to an object.
            if (!found) {
                reply->reject(found.error());
            } else if (!*found) {
                reply->resolve(Json(nullptr));
            } else {
                const UpdateOffer& o = **found;
                reply->resolve(Json{{"version", o.version},
                                    {"currentVersion", o.current_version},
                                    {"body", o.body},
                                    {"date", o.date ? Json(*o.date) : Json(nullptr)}});
            }
        });
    });
    r.add_plugin_command(
        "plugin:updater|download_and_install", [&s](const Json&, const ReplyPtr& reply) {
            if (s.updater == nullptr) {
                reply->reject("updates are not available");
                return;
            }
            s.updater->download_and_install(
                [&s](const DownloadEvent& e) {
                    // Calling an empty std::function throws, so without a broadcast the progress
                    // is dropped. The final result does not depend on it, as it travels through
                    // the reply.
                    if (s.broadcast)
                        s.broadcast(kUpdateProgressEvent, json_text(download_event_payload(e)));
                },
                [reply](tl::expected<void, std::string> done) {
                    if (done) {
                        reply->resolve(Json(nullptr));
                    } else {
                        reply->reject(done.error());
                    }
                });
        });
}

}  // namespace

void add_framework_plugins(BridgeRouter& r, const FrameworkServices& s) {
    // The page hides the window only to the tray (its close warning's "Minimize to Tray").
    r.add_plugin_command("plugin:window|hide", window_op(s, [&s](WindowControl& w) {
                             hide_to_tray(w, !s.tray_host || s.tray_host());
                         }));
    r.add_plugin_command("plugin:window|show", window_op(s, &WindowControl::show));
    r.add_plugin_command("plugin:window|set_focus", window_op(s, &WindowControl::set_focus));
    r.add_plugin_command("plugin:window|unminimize", window_op(s, &WindowControl::unminimize));
    r.add_plugin_command("plugin:window|on_close_requested",
                         [&s](const Json&, const ReplyPtr& reply) {
                             if (s.route_close_to_page) s.route_close_to_page();
                             reply->resolve(Json(nullptr));
                         });
    r.add_plugin_command("plugin:window|close_request_answered",
                         [&s](const Json&, const ReplyPtr& reply) {
                             if (s.close_request_answered) s.close_request_answered();
                             reply->resolve(Json(nullptr));
                         });
    add_event_commands(r, s);
    add_dialog_commands(r, s);
    add_notification_commands(r, s);
    add_process_commands(r, s);
    add_updater_commands(r, s);
    r.add_plugin_command("plugin:shell|open", [&s](const Json& args, const ReplyPtr& reply) {
        if (s.launcher == nullptr) {
            reply->reject("no default handler available");
            return;
        }
        auto opened = shell_open(*s.launcher, text_of(args, "path"));
        if (!opened) {
            reply->reject(opened.error());
            return;
        }
        reply->resolve(Json(nullptr));
    });
}

}  // namespace quorvel
