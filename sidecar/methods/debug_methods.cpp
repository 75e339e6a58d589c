// Methods that exist only when FAX_SIDECAR_TEST_HOOKS=1, for the black-box tests: methods that
// are slow on purpose (for a time, or until the test opens their gate), log records on demand, a
// call through to the core, and a look at the outbound list for sent faxes without waiting for the
// next turn.
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "integrations/computer_rx_watcher.h"
#include "logging/sidecar_log.h"
#include "methods/method_table.h"
#include "methods/params.h"
#include "send/send_service.h"
#include "server/core_client.h"
#include "server/method_context.h"
#include "system/print_dialog.h"

namespace quorvel::fax_sidecar {

namespace {

constexpr std::string_view kTarget = "fax_sidecar::debug";

MethodResult debug_sleep(MethodContext&, const Json& p) {
    auto ms = params::optional_int(p, "ms");
    if (!ms) return tl::unexpected(ms.error());
    std::this_thread::sleep_for(std::chrono::milliseconds(ms->value_or(0)));
    return Json{{"slept_ms", ms->value_or(0)}};
}

// Named gates: `debug.hold` waits until `debug.release` opens its gate (a gate stays open), so a
// test decides when a slow method ends instead of waiting out a time.
struct Gates {
    std::mutex lock;
    std::condition_variable opened;
    std::set<std::string> open;
};

Gates& gates() {
    static Gates g;
    return g;
}

MethodResult debug_hold(MethodContext&, const Json& p) {
    auto gate = params::required_text(p, "gate");
    if (!gate) return tl::unexpected(gate.error());
    Gates& g = gates();
    std::unique_lock held(g.lock);
    // A bound, so a test that forgets its gate fails instead of hanging.
    if (!g.opened.wait_for(held, std::chrono::seconds(60),
                           [&] { return g.open.count(*gate) > 0; })) {
        return fail("gate {} was never opened", *gate);
    }
    return Json{{"gate", *gate}};
}

MethodResult debug_release(MethodContext&, const Json& p) {
    auto gate = params::required_text(p, "gate");
    if (!gate) return tl::unexpected(gate.error());
    Gates& g = gates();
    {
        std::lock_guard held(g.lock);
        g.open.insert(*gate);
    }
    g.opened.notify_all();
    return Json{{"gate", *gate}};
}

MethodResult debug_log(MethodContext&, const Json& p) {
    auto message = params::required_text(p, "message");
    if (!message) return tl::unexpected(message.error());
    auto count = params::optional_int(p, "count");
    if (!count) return tl::unexpected(count.error());
    auto level_text = params::optional_text(p, "level");
    if (!level_text) return tl::unexpected(level_text.error());
    auto level = slog::parse_level(level_text->value_or("Info"));
    for (std::int64_t i = 0; i < count->value_or(1); ++i) slog::write(level, kTarget, *message);
    return Json{{"written", count->value_or(1)}};
}

MethodResult debug_core_call(MethodContext& ctx, const Json& p) {
    auto method = params::required_text(p, "method");
    if (!method) return tl::unexpected(method.error());
    auto timeout = params::optional_int(p, "timeout_ms");
    if (!timeout) return tl::unexpected(timeout.error());
    auto reply = ctx.core->call(*method, p.value("params", Json()),
                                std::chrono::milliseconds(timeout->value_or(5000)));
    if (!reply) return fail("{}", reply.error());
    return Json{{"reply", *reply}};
}

MethodResult debug_follow_sent(MethodContext& ctx, const Json&) {
    auto sender = ctx.sender->get();
    if (!sender) return fail("the outbox is not available: {}", sender.error());
    if ((*sender)->follow_now().wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        return fail("the outbox is busy");
    }
    return Json{{"ok", true}};
}

MethodResult debug_answer_print_dialog(MethodContext& ctx, const Json& p) {
    if (ctx.print_dialog == nullptr) return fail("the print dialog is not available");
    return Json{{"answered", ctx.print_dialog->answer_open_dialog(p.value("print", true) == true)}};
}

// A Computer-Rx folder scan now, instead of at the watcher's next turn.
MethodResult debug_crx_scan(MethodContext& ctx, const Json&) {
    if (ctx.crx == nullptr) return fail("the Computer-Rx watcher is not available");
    ctx.crx->scan();
    return Json{{"ok", true}};
}

}  // namespace

void add_debug_methods(MethodRegistry& table) {
    table.add("debug.sleep", debug_sleep);
    table.add("debug.hold", debug_hold);
    table.add("debug.release", debug_release);
    table.add("debug.log", debug_log);
    table.add("debug.core_call", debug_core_call);
    table.add("debug.follow_sent", debug_follow_sent);
    table.add("debug.answer_print_dialog", debug_answer_print_dialog);
    table.add("debug.crx_scan", debug_crx_scan);
}

}  // namespace quorvel::fax_sidecar
