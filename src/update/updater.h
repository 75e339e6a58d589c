#pragma once
// The self-update: ask the feed for a newer version, download its package, check the package's
// minisign signature against the update key and hand it to the platform's installer. Nothing that
// fails the check is written anywhere the program could run it from.
//
//   Updater updater(update_settings(global), system_update_installer());
//   auto found = updater.check();                       // a newer release, or nothing
//   if (found && *found) updater.download_and_install(**found, progress);
//
// `BackgroundUpdater` runs the same on a worker thread of its own for the page's update card.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <tl/expected.hpp>

#include "platform/update_installer.h"
#include "update/update_feed.h"
#include "update/version.h"

namespace quorvel {

class ConfigStore;

struct UpdateSettings {
    std::string feed_url;
    std::string public_key;  // minisign public key (the 152-character base64 form)
    SemVer current;
    std::string platform = feed_platform();
    std::size_t max_package_bytes = 512u << 20;
};

// The feed URL from QUORVEL_UPDATE_URL, else the "Global" store's Services.update_feed_url, else
// the build's feed (none by default: then `check` never asks anyone); the build's key, which a
// build that is no release lets QUORVEL_UPDATE_PUBKEY replace (local runs against a stand-in
// feed); the running version. `global` may be null.
UpdateSettings update_settings(const ConfigStore* global);

// How a download goes, for a progress display. The chunk lengths add up to the package's size.
struct DownloadEvent {
    enum class Kind { Started, Progress, Finished };
    Kind kind = Kind::Started;
    std::optional<std::uint64_t> content_length;  // Started: when the server announced it
    std::uint64_t chunk_length = 0;               // Progress
};
using DownloadListener = std::function<void(const DownloadEvent&)>;

class Updater {
  public:
    Updater(UpdateSettings settings, std::shared_ptr<UpdateInstaller> installer);

    // The feed's release when it is newer than the running version; nothing when it is not or
    // the feed answers 204. Fails, saying why, when the feed cannot be read or understood.
    tl::expected<std::optional<FeedRelease>, std::string> check(
        const std::atomic<bool>* cancel = nullptr) const;

    // Downloads `release`'s package, checks its signature and installs it. Progress goes to
    // `listener` (Finished once the whole package arrived, before the check).
    tl::expected<void, std::string> download_and_install(
        const FeedRelease& release, const DownloadListener& listener,
        const std::atomic<bool>* cancel = nullptr) const;

    const UpdateSettings& settings() const { return settings_; }

  private:
    UpdateSettings settings_;
    std::shared_ptr<UpdateInstaller> installer_;
};

// What the page's update card is told of a release.
struct UpdateOffer {
    std::string version;
    std::string current_version;
    std::string body;                 // release notes, empty when the feed has none
    std::optional<std::string> date;  // publication date as the feed writes it
};

// The page's update facility: each call answers once through its callback, on the worker thread.
class UpdateService {
  public:
    using CheckDone = std::function<void(tl::expected<std::optional<UpdateOffer>, std::string>)>;
    using InstallDone = std::function<void(tl::expected<void, std::string>)>;

    virtual ~UpdateService() = default;
    virtual void check(CheckDone done) = 0;
    // Installs the release the last successful check offered.
    virtual void download_and_install(DownloadListener listener, InstallDone done) = 0;
};

class BackgroundUpdater final : public UpdateService {
  public:
    explicit BackgroundUpdater(std::unique_ptr<Updater> updater);
    // Stops a transfer under way and waits for the worker.
    ~BackgroundUpdater() override;

    void check(CheckDone done) override;
    void download_and_install(DownloadListener listener, InstallDone done) override;

  private:
    void post(std::function<void()> task);
    void run();

    std::unique_ptr<Updater> updater_;
    std::atomic<bool> cancel_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::optional<FeedRelease> offered_;  // guarded by mutex_
    bool installing_ = false;             // guarded by mutex_
    bool stopping_ = false;               // guarded by mutex_
    std::thread worker_;
};

}  // namespace quorvel
