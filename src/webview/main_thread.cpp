/*
 * Runs posted closures on the default GLib main context. At most one idle source is scheduled at a
 * time: post() adds it only when scheduled_ is clear, and drain() clears the flag under the same
 * lock that finds the queue empty, so no task is left without a source.
 */
#include "webview/main_thread.h"

#include <glib.h>

namespace quorvel {

std::shared_ptr<MainThreadQueue> MainThreadQueue::create() {
    std::shared_ptr<MainThreadQueue> q(new MainThreadQueue());
    q->self_ = q;
    return q;
}

void MainThreadQueue::post(std::function<void()> task) {
    std::lock_guard<std::mutex> hold(lock_);
    tasks_.push_back(std::move(task));
    if (scheduled_) return;
    scheduled_ = true;
    // The source holds the queue alive until it has drained.
    auto* keep = new std::shared_ptr<MainThreadQueue>(self_.lock());
    g_idle_add_full(G_PRIORITY_DEFAULT, &MainThreadQueue::drain, keep,
                    [](gpointer p) { delete static_cast<std::shared_ptr<MainThreadQueue>*>(p); });
}

int MainThreadQueue::drain(void* data) {
    auto& self = **static_cast<std::shared_ptr<MainThreadQueue>*>(data);
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> hold(self.lock_);
            if (self.tasks_.empty()) {
                self.scheduled_ = false;
                return G_SOURCE_REMOVE;
            }
            // Moved out so the lock is free while the task runs; a task may itself call post().
            task = std::move(self.tasks_.front());
            self.tasks_.pop_front();
        }
        task();
    }
}

}  // namespace quorvel
