// Sending: the send plan the core uploads, its result, attachment preparation for batch sends,
// and the outbox the page shows.
#include <malloc.h>

#include "methods/method_table.h"
#include "methods/params.h"
#include "send/send_service.h"
#include "server/method_context.h"

namespace quorvel::fax_sidecar {

namespace {

constexpr std::string_view kNoOutbox = "the outbox is not available";

// `wait`: how long opening the outbox may wait for a file another process holds; the quick
// methods do not wait.
template <class F>
MethodHandler with_sender(F f, std::chrono::milliseconds wait = kStoreBusyWait) {
    return [f, wait](MethodContext& ctx, const Json& p) -> MethodResult {
        auto sender = ctx.sender->get(wait);
        if (!sender) return fail("{}: {}", kNoOutbox, sender.error());
        return f(**sender, p);
    };
}

template <class F>
MethodHandler with_key(F f) {
    return with_sender([f](SendService& s, const Json& p) -> MethodResult {
        auto key = params::required_text(p, "key");
        if (!key) return tl::unexpected(key.error());
        return f(s, *key, p);
    });
}

// Preparing a send reads and converts whole documents, tens of megabytes that are free again once
// the answer is built: they go back to the system now instead of waiting in the allocator.
MethodResult released_after(MethodResult result) {
    malloc_trim(0);
    return result;
}

}  // namespace

void add_send_methods(MethodRegistry& table) {
    table.add("prepare_send", with_sender([](SendService& s, const Json& p) -> MethodResult {
                  return released_after(s.prepare_send(p));
              }));
    table.add_writer("outbox", "record_send_result",
                     with_sender([](SendService& s, const Json& p) -> MethodResult {
                         return s.record_send_result(p);
                     }));
    table.add("batch_prepare_attachments",
              with_sender([](SendService& s, const Json& p) -> MethodResult {
                  return released_after(s.batch_prepare_attachments(p));
              }));
    // It hands files over to jobs, so it writes the outbox in turn with the other writers.
    table.add_writer("outbox", "batch_cleanup_temp",
                     with_sender([](SendService& s, const Json& p) -> MethodResult {
                         return s.batch_cleanup_temp(p);
                     }));
    table.add("get_outbox_jobs",
              with_sender([](SendService& s, const Json&) -> MethodResult { return s.jobs(); },
                          std::chrono::milliseconds(0)));
    table.add_writer("outbox", "retry_job",
                     with_key([](SendService& s, const std::string& key, const Json&) {
                         return MethodResult(s.retry_job(key));
                     }));
    table.add_writer("outbox", "dismiss_job",
                     with_key([](SendService& s, const std::string& key, const Json&) {
                         return MethodResult(s.dismiss_job(key));
                     }));
    table.add_writer(
        "outbox", "correct_and_retry_job",
        with_key([](SendService& s, const std::string& key, const Json& p) -> MethodResult {
            auto number = params::required_text(p, "new_number");
            if (!number) return tl::unexpected(number.error());
            return s.correct_and_retry_job(key, *number);
        }));
}

}  // namespace quorvel::fax_sidecar
