// The fax receiver's controls: the page's status bar starts it, polls on demand and restarts its
// countdown after a settings change; the close warning asks whether it is running.
#include "methods/method_table.h"
#include "receiver/fax_receiver.h"
#include "server/method_context.h"

namespace quorvel::fax_sidecar {

namespace {

constexpr std::string_view kNoReceiver = "the fax receiver is not available";

MethodResult start_receiver(MethodContext& ctx, const Json&) {
    if (ctx.receiver == nullptr) return fail("{}", kNoReceiver);
    ctx.receiver->start();
    Json status = ctx.receiver->status();
    Json out{{"ok", true}, {"running", status["running"]}};
    if (status.contains("reason")) out["reason"] = status["reason"];
    return out;
}

MethodResult poll_now(MethodContext& ctx, const Json&) {
    if (ctx.receiver == nullptr) return fail("{}", kNoReceiver);
    bool started = ctx.receiver->poll_now();
    return Json{{"ok", true}, {"started", started}};
}

MethodResult reset_poll_timer(MethodContext& ctx, const Json&) {
    if (ctx.receiver == nullptr) return fail("{}", kNoReceiver);
    ctx.receiver->reset_timer();
    return Json{{"ok", true}};
}

MethodResult get_receiver_status(MethodContext& ctx, const Json&) {
    if (ctx.receiver == nullptr) return Json{{"running", false}, {"last_poll_at", nullptr}};
    return ctx.receiver->status();
}

}  // namespace

void add_receiver_methods(MethodRegistry& table) {
    table.add("start_receiver", start_receiver);
    table.add("poll_now", poll_now);
    table.add("reset_poll_timer", reset_poll_timer);
    table.add("get_receiver_status", get_receiver_status);
}

}  // namespace quorvel::fax_sidecar
