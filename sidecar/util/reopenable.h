#pragma once
// A store whose file could not be opened (another process or a backup held it locked) is opened
// again when it is next needed, instead of staying off for the whole session.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <tl/expected.hpp>

#include "util/sqlite_store.h"

namespace quorvel::fax_sidecar {

template <class T>
class Reopenable {
  public:
    // Opens the store, waiting up to the given time for a file that another process holds.
    using Opener =
        std::function<tl::expected<std::unique_ptr<T>, std::string>(std::chrono::milliseconds)>;

    explicit Reopenable(Opener open) : open_(std::move(open)) {}
    // For a store that is there from the start (tests, benchmarks).
    explicit Reopenable(std::unique_ptr<T> value) : value_(std::move(value)) {
        ready_.store(value_.get(), std::memory_order_release);
    }

    // The store, opened now when it is not open yet. Callers that must answer at once (the quick
    // methods) pass a wait of zero: they fail instead of holding up the methods behind them.
    tl::expected<T*, std::string> get(std::chrono::milliseconds wait = kStoreBusyWait) {
        if (T* open = ready_.load(std::memory_order_acquire)) return open;
        // Another caller may be opening it just now, itself waiting on the file: a quick method
        // must not queue behind that wait, and the others queue no longer than their own wait.
        std::unique_lock guard(lock_, wait);
        if (!guard.owns_lock())
            return tl::unexpected(std::string("the store is still being opened"));
        if (value_) return value_.get();
        if (!open_) return tl::unexpected(std::string("no store"));
        auto opened = open_(wait);
        if (!opened) return tl::unexpected(std::move(opened.error()));
        value_ = std::move(*opened);
        ready_.store(value_.get(), std::memory_order_release);
        return value_.get();
    }

  private:
    std::timed_mutex lock_;
    Opener open_;
    std::unique_ptr<T> value_;
    std::atomic<T*> ready_{nullptr};
};

}  // namespace quorvel::fax_sidecar
