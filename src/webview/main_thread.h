#pragma once
// Hands work from any thread to the GTK main thread, in the order it was posted. Command answers
// and events share one queue, so the page sees them in the order the core produced them.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace quorvel {

class MainThreadQueue {
  public:
    // The queue of the default GLib main context (the GTK main loop).
    static std::shared_ptr<MainThreadQueue> create();

    // Never blocks; runs `task` on the main thread after every task posted before it.
    void post(std::function<void()> task);

  private:
    MainThreadQueue() = default;
    static int drain(void* self);

    std::mutex lock_;
    std::deque<std::function<void()>> tasks_;
    bool scheduled_ = false;
    std::weak_ptr<MainThreadQueue> self_;
};

}  // namespace quorvel
