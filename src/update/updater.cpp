/*
 * Finds, downloads, verifies and installs a newer release, either directly or on a worker thread.
 * Settings fix the feed, the key and the running version; a check turns the feed's answer into a
 * release only if that is newer, and an install fetches the package into memory, verifies it there
 * and passes the same bytes to the installer. The background variant queues both as tasks run one
 * at a time in posting order, so an install posted after a check sees that check's result. Its
 * mutex guards the queue, the offered release and the flags.
 */
#include "update/updater.h"

#include <cstdlib>

#include <fmt/format.h>

#include "common/json.h"
#include "common/log.h"
#include "common/version.h"
#include "config/config_store.h"
#include "update/minisign.h"
#include "update/update_fetch.h"

#ifndef QUORVEL_UPDATE_URL
#define QUORVEL_UPDATE_URL ""
#endif
#ifndef QUORVEL_UPDATE_PUBKEY
#define QUORVEL_UPDATE_PUBKEY ""
#endif

namespace quorvel {

namespace {

constexpr const char* kTarget = "quorvel::update";

// A variable that is set but empty counts as unset, so exporting it blank cannot erase the
// fallback.
std::string env_or(const char* name, std::string fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::string(v) : std::move(fallback);
}

// Coalesces the transfer's many small chunks into a few hundred progress events at most.
class ProgressBatcher {
  public:
    explicit ProgressBatcher(const DownloadListener& listener) : listener_(listener) {}

    void started(std::optional<std::uint64_t> total) {
        // Aims at about 200 events: 100 MiB announced gives a step of 512 KiB. Below 12.5 MiB the
        // 64 KiB floor takes over, so small packages report fewer events, and an unannounced
        // length uses 256 KiB.
        step_ = total ? std::max<std::uint64_t>(*total / 200, 64u << 10) : 256u << 10;
        if (listener_) listener_({DownloadEvent::Kind::Started, total, 0});
    }
    void chunk(std::size_t n) {
        pending_ += n;
        if (pending_ >= step_) flush();
    }
    // Reports what has gathered since the last event and starts again from zero. Nothing pending
    // sends no event, so a last call after an exact step adds no empty one.
    void flush() {
        if (pending_ == 0) return;
        if (listener_) listener_({DownloadEvent::Kind::Progress, std::nullopt, pending_});
        pending_ = 0;
    }

  private:
    // Held by reference, so the listener must outlive the batcher; both live within one
    // download_and_install call.
    const DownloadListener& listener_;
    std::uint64_t step_ = 256u << 10;
    std::uint64_t pending_ = 0;
};

}  // namespace

UpdateSettings update_settings(const ConfigStore* global) {
    UpdateSettings s;
    std::string stored;
    if (global != nullptr) {
        // A stored value that is not a string is ignored like a missing one, leaving the build's
        // feed as the fallback.
        const Json v = global->get("Services", "update_feed_url");
        if (v.is_string()) stored = v.get<std::string>();
    }
    s.feed_url =
        env_or("QUORVEL_UPDATE_URL", stored.empty() ? std::string(QUORVEL_UPDATE_URL) : stored);
#ifdef QUORVEL_UPDATE_KEY_FROM_ENV
    s.public_key = env_or("QUORVEL_UPDATE_PUBKEY", QUORVEL_UPDATE_PUBKEY);
#else
    // A release trusts only the key it was built with.
    s.public_key = QUORVEL_UPDATE_PUBKEY;
#endif
    // A build version that does not parse becomes 0.0.0, which any release with a higher number
    // then counts as newer than.
    s.current = SemVer::parse(QUORVEL_VERSION).value_or(SemVer{});
    return s;
}

Updater::Updater(UpdateSettings settings, std::shared_ptr<UpdateInstaller> installer)
    : settings_(std::move(settings)), installer_(std::move(installer)) {}

tl::expected<std::optional<FeedRelease>, std::string> Updater::check(
    const std::atomic<bool>* cancel) const {
    // A build without a feed (the default) has nowhere to ask: no update, and nothing to report.
    if (settings_.feed_url.empty()) return std::nullopt;
    // The request's defaults suit a small document: at most 1 MiB and 30 seconds for the whole
    // exchange.
    FetchRequest req;
    req.url = settings_.feed_url;
    req.cancel = cancel;
    auto answer = fetch(req);
    if (!answer) return tl::unexpected(answer.error());
    if (answer->status == 204) return std::nullopt;
    if (answer->status != 200) {
        return tl::unexpected(fmt::format("the update feed answered HTTP {}", answer->status));
    }
    auto release = parse_update_feed(answer->body, settings_.platform);
    if (!release) return tl::unexpected(release.error());
    // Equal and older releases both end here as no update. Build metadata does not count: running
    // 3.5.3+1 is offered nothing when the feed has 3.5.3+2.
    if (!(settings_.current < release->version)) return std::nullopt;
    return std::optional<FeedRelease>(std::move(*release));
}

tl::expected<void, std::string> Updater::download_and_install(
    const FeedRelease& release, const DownloadListener& listener,
    const std::atomic<bool>* cancel) const {
    // The key is checked before anything is downloaded: a build without one installs nothing.
    auto key = parse_minisign_public_key(settings_.public_key);
    if (!key) return tl::unexpected("the update key is not usable: " + key.error());

    ProgressBatcher progress(listener);
    FetchRequest req;
    req.url = release.url;
    req.max_bytes = settings_.max_package_bytes;
    // Zero lifts the limit on the whole exchange, since a large package on a slow line may rightly
    // take minutes; the stall timeout still ends a dead transfer.
    req.total_timeout = std::chrono::seconds(0);
    req.on_started = [&](std::optional<std::uint64_t> total) { progress.started(total); };
    req.on_chunk = [&](std::size_t n) { progress.chunk(n); };
    req.cancel = cancel;
    auto answer = fetch(req);
    if (!answer) return tl::unexpected(answer.error());
    // Other 2xx answers are refused too, so a 206 with part of the package never reaches the
    // signature check.
    if (answer->status != 200) {
        return tl::unexpected(
            fmt::format("the update package download answered HTTP {}", answer->status));
    }
    // Sends the remainder smaller than one step before Finished; without it the chunk lengths
    // would not add up to the package's size.
    progress.flush();
    if (listener) listener({DownloadEvent::Kind::Finished, std::nullopt, 0});

    // The signature covers the complete body, so this can only run once the download has ended. A
    // listener may therefore have seen Finished for a package that is refused here.
    if (auto verified = verify_minisign(*key, release.signature, answer->body); !verified) {
        return tl::unexpected("the update was refused: " + verified.error());
    }
    return installer_->install(answer->body, release.version.to_string());
}

// The thread starts running at once and uses the mutex, the queue and the flags, so worker_ has to
// stay the last member declared: members are initialised in that order.
BackgroundUpdater::BackgroundUpdater(std::unique_ptr<Updater> updater)
    : updater_(std::move(updater)), worker_([this] { run(); }) {}

// Must not run on the worker, for instance from a callback, as a thread cannot join itself. A task
// already running finishes first, including its callback.
BackgroundUpdater::~BackgroundUpdater() {
    {
        // Set under the mutex so that the change cannot fall between the worker's test of the
        // condition and its going to sleep, which would lose the wake-up and hang the join.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cancel_ = true;
    wake_.notify_all();
    worker_.join();
}

void BackgroundUpdater::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_all();
}

void BackgroundUpdater::run() {
    while (true) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (stopping_) return;  // pending callbacks are dropped; their replies reject
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Runs without the lock, because tasks lock mutex_ themselves and their callbacks may post
        // further tasks.
        task();
    }
}

void BackgroundUpdater::check(CheckDone done) {
    post([this, done = std::move(done)] {
        auto found = updater_->check(&cancel_);
        if (!found) {
            log::warn(kTarget, "update check failed: {}", found.error());
            done(tl::unexpected(found.error()));
            return;
        }
        std::optional<UpdateOffer> offer;
        if (*found) {
            const FeedRelease& r = **found;
            log::info(kTarget, "update {} is available", r.version.to_string());
            offer = UpdateOffer{r.version.to_string(), updater_->settings().current.to_string(),
                                r.notes, r.pub_date};
        }
        {
            // Stored before the callback runs, so the callback can request the install straight
            // away. A check that finds nothing clears an earlier offer, while a failed check
            // returned above and leaves it standing.
            std::lock_guard lock(mutex_);
            offered_ = std::move(*found);
        }
        done(std::move(offer));
    });
}

void BackgroundUpdater::download_and_install(DownloadListener listener, InstallDone done) {
    bool busy;
    {
        std::lock_guard lock(mutex_);
        // The flag is claimed when the request is made, not when its task starts, so a second
        // request is turned away even while the first still waits in the queue.
        busy = installing_;
        installing_ = true;
    }
    if (busy) {
        done(tl::unexpected(std::string("an update is already being installed")));
        return;
    }
    post([this, listener = std::move(listener), done = std::move(done)] {
        std::optional<FeedRelease> release;
        {
            std::lock_guard lock(mutex_);
            // Read when the task runs, so checks queued ahead of it count, and copied so that the
            // lock is not held during the download.
            release = offered_;
        }
        tl::expected<void, std::string> result =
            release ? updater_->download_and_install(*release, listener, &cancel_)
                    : tl::unexpected(std::string("no update is available to install"));
        {
            std::lock_guard lock(mutex_);
            // Released before the callback and on failure as well, so that the callback can start
            // another attempt.
            installing_ = false;
        }
        if (result) {
            log::info(kTarget, "update {} installed", release->version.to_string());
        } else {
            log::error(kTarget, "update not installed: {}", result.error());
        }
        done(std::move(result));
    });
}

}  // namespace quorvel
