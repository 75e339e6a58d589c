/*
 * Assembles the application context from constants, and can do so on a short-lived thread with its
 * own stack size. The caller blocks until that thread ends, so the job passed to it can live on
 * the caller's stack.
 */
#include "app/app_context.h"

#include <pthread.h>

#include <cstdio>

namespace quorvel {

tl::expected<std::unique_ptr<ApplicationContext>, std::string> generated_context(
    const EmbeddedAssetTable& assets) {
    auto ctx = std::make_unique<ApplicationContext>();
    // Only the address is kept, so the table must outlive the context.
    ctx->assets = &assets;
    ctx->window_icon_png = product_icon_png;
    ctx->grants = &GrantTable::application();
    // The version is held twice and must agree: 3, 5 and 3 have to spell "3.5.3".
    if (ctx->manifest.version != std::to_string(ctx->package.major) + "." +
                                     std::to_string(ctx->package.minor) + "." +
                                     std::to_string(ctx->package.patch)) {
        return tl::unexpected(std::string("package version does not match the manifest"));
    }
    return ctx;
}

namespace {

struct ContextJob {
    const EmbeddedAssetTable* assets;
    // Starts as an error because a default-constructed result would count as success holding a
    // null pointer.
    tl::expected<std::unique_ptr<ApplicationContext>, std::string> result =
        tl::unexpected(std::string("not run"));
};

void* build_context(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    job->result = generated_context(*job->assets);
    return nullptr;
}

}  // namespace

tl::expected<std::unique_ptr<ApplicationContext>, ContextThreadError> build_context_on_thread(
    const EmbeddedAssetTable& assets, std::string* failure_text) {
    ContextJob job{&assets};
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return tl::unexpected(ContextThreadError::ThreadCreate);
    pthread_t thread;
    const bool started = pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u) == 0 &&
                         pthread_create(&thread, &attr, &build_context, &job) == 0;
    pthread_attr_destroy(&attr);
    if (!started) return tl::unexpected(ContextThreadError::ThreadCreate);
    pthread_setname_np(thread, "context-create");
    // The join must come before job.result is read, as the thread writes it.
    pthread_join(thread, nullptr);
    if (!job.result) {
        // Set only when the context itself failed; a thread creation error leaves the text
        // untouched.
        if (failure_text != nullptr) *failure_text = job.result.error();
        return tl::unexpected(ContextThreadError::ContextFailed);
    }
    return std::move(*job.result);
}

}  // namespace quorvel
