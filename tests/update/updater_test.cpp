#include "update/updater.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "common/json.h"

#include "standins/update_feed_standin.h"
#include "support/sandbox.h"

namespace quorvel {
namespace {

using standins::feed_signature;
using standins::MinisignKeyPair;
using standins::Scripted;
using standins::UpdateFeedStandin;
namespace feed = standins::update;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Takes the place of the real installer and reports success each time, so a failure seen in these
// tests comes from the steps before installation.
class RecordingInstaller final : public UpdateInstaller {
  public:
    tl::expected<void, std::string> install(std::string_view package,
                                            const std::string& version) override {
        // The view is copied into a string because the record is read after the call, when the
        // package buffer may be gone.
        installed.emplace_back(std::string(package), version);
        return {};
    }
    std::vector<std::pair<std::string, std::string>> installed;
};

class UpdaterTest : public ::testing::Test {
  protected:
    UpdaterTest() {
        // 300,009 bytes, large enough to arrive in many network reads, with a distinct tail that a
        // truncated download would lose.
        package_ = std::string(300000, 'p') + "new build";
        feed_.publish({"3.6.0", "Faster sending", "2026-12-01T09:00:00Z", package_});
        feed_.start();
        installer_ = std::make_shared<RecordingInstaller>();
    }

    UpdateSettings settings(std::string current = "3.5.3") const {
        UpdateSettings s;
        s.feed_url = feed_.feed_url();
        s.public_key = feed_.key().public_key_text();
        s.current = *SemVer::parse(current);
        s.platform = "linux-x86_64";
        return s;
    }

    // Serves the current feed with `change` applied, once.
    void serve_changed_feed(const std::function<void(Json&)>& change) {
        // The edit is made on the returned document and only the scripted reply carries it; the
        // published package stays as it was.
        Json doc = feed_.feed_document();
        change(doc["platforms"]["linux-x86_64"]);
        feed_.script(feed::kFeed, Scripted::json(200, doc));
    }

    std::string package_;
    UpdateFeedStandin feed_;
    std::shared_ptr<RecordingInstaller> installer_;
};

TEST_F(UpdaterTest, OffersOnlyANewerRelease) {
    struct Case {
        const char* current;
        bool offered;
    };
    // The feed offers 3.6.0. A release candidate of that version ranks below it and is offered the
    // update; the same version and a higher one are not.
    for (const Case& c : {Case{"3.5.3", true}, Case{"3.6.0-rc.2", true}, Case{"3.6.0", false},
                          Case{"4.0.0", false}}) {
        auto found = Updater(settings(c.current), installer_).check();
        ASSERT_TRUE(found) << c.current << ": " << found.error();
        // Two layers are checked: the outer result says whether the check worked, the inner
        // optional whether there is something newer.
        EXPECT_EQ(found->has_value(), c.offered) << c.current;
    }
    auto found = Updater(settings(), installer_).check();
    EXPECT_EQ((*found)->notes, "Faster sending");
    EXPECT_EQ((*found)->url, feed_.package_url());
}

TEST_F(UpdaterTest, FeedFailuresAreErrorsAndNoContentIsNoUpdate) {
    Updater updater(settings(), installer_);
    // 204 is a normal answer meaning no update, so the outer result holds a value and the optional
    // inside is empty.
    feed_.script(feed::kFeed, Scripted::reply(204));
    auto found = updater.check();
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->has_value());

    feed_.script(feed::kFeed, Scripted::reply(503, "busy"));
    found = updater.check();
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), "the update feed answered HTTP 503");

    // 2u << 20 is 2,097,152 spaces. The error must name the size limit, which shows that the body
    // was refused for its length and not as bad JSON.
    feed_.script(feed::kFeed, Scripted::reply(200, std::string(2u << 20, ' ')));
    found = updater.check();
    ASSERT_FALSE(found);
    EXPECT_NE(found.error().find("larger than"), std::string::npos) << found.error();

    // A dropped connection has no HTTP status to report, so only the failure is checked and not
    // its wording.
    feed_.script(feed::kFeed, Scripted::drop());
    EXPECT_FALSE(updater.check());
}

TEST_F(UpdaterTest, DownloadsVerifiesAndInstallsWithProgress) {
    Updater updater(settings(), installer_);
    // Unwraps the result and then the optional, and keeps the release by value because the
    // temporary returned by check() ends with this statement.
    auto release = **updater.check();
    std::vector<DownloadEvent> events;
    auto done =
        updater.download_and_install(release, [&](const DownloadEvent& e) { events.push_back(e); });
    ASSERT_TRUE(done) << done.error();
    ASSERT_EQ(installer_->installed.size(), 1u);
    EXPECT_EQ(installer_->installed[0].first, package_);
    EXPECT_EQ(installer_->installed[0].second, "3.6.0");

    // The least possible sequence is Started, one Progress and Finished.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().kind, DownloadEvent::Kind::Started);
    EXPECT_EQ(events.front().content_length, package_.size());
    EXPECT_EQ(events.back().kind, DownloadEvent::Kind::Finished);
    std::uint64_t received = 0;
    // Skips the first and last events, which are Started and Finished; everything between must be
    // Progress. The chunk lengths are increments, so their sum has to reach 300,009.
    for (size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i].kind, DownloadEvent::Kind::Progress);
        received += events[i].chunk_length;
    }
    EXPECT_EQ(received, package_.size());
    // With Started and Finished taken off, at most 203 Progress events remain, so a chunk averages
    // at least about 1,478 bytes.
    EXPECT_LE(events.size(), 205u);  // batched, not one event per network read
}

TEST_F(UpdaterTest, NothingUncheckedReachesTheInstaller) {
    const auto other = MinisignKeyPair::generate();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* error;
    };
    const Case cases[] = {
        {"signed by another key",
         [&] {
             serve_changed_feed(
                 [&](Json& e) { e["signature"] = feed_signature(other.sign(package_)); });
         },
         "signed by key"},
        {"package swapped on the server",
         [&] {
             feed_.script(feed::kPackage,
                          Scripted::reply(200, package_ + "!", "application/octet-stream"));
         },
         "does not match"},
        {"signature not minisign",
         [&] { serve_changed_feed([](Json& e) { e["signature"] = "bm90IGEgc2lnbmF0dXJl"; }); },
         "not a minisign file"},
        {"package missing", [&] { feed_.script(feed::kPackage, Scripted::reply(404)); },
         "answered HTTP 404"},
    };
    for (const Case& c : cases) {
        Updater updater(settings(), installer_);
        c.arrange();
        // The check must succeed in every case, even with a wrong signature in the feed:
        // signatures are judged at download_and_install, where the package bytes are available.
        auto release = updater.check();
        ASSERT_TRUE(release && *release) << c.name;
        auto done = updater.download_and_install(**release, {});
        ASSERT_FALSE(done) << c.name;
        EXPECT_NE(done.error().find(c.error), std::string::npos) << c.name << ": " << done.error();
        // Drops any reply left unused, so one case cannot disturb the next.
        feed_.clear_scripts();
    }
    // One installer is shared by all the cases, so this single check covers them together.
    EXPECT_TRUE(installer_->installed.empty());

    // Without a usable key nothing is even downloaded.
    feed_.clear_requests();
    auto unkeyed = settings();
    unkeyed.public_key = "";
    Updater updater(unkeyed, installer_);
    // check() still finds the release without a usable key; it is the install step that refuses,
    // before it asks for the package.
    auto done = updater.download_and_install(**updater.check(), {});
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().find("update key is not usable"), std::string::npos);
    EXPECT_EQ(feed_.request_count(feed::kPackage), 0u);
}

TEST_F(UpdaterTest, BackgroundUpdaterInstallsOnlyWhatACheckOffered) {
    BackgroundUpdater service(std::make_unique<Updater>(settings(), installer_));
    // Turns the callback interface into a blocking call. The promise lives on this stack frame,
    // which is sound because get() waits for the callback; the callback has to come exactly once,
    // as a second set_value would throw.
    auto install = [&] {
        std::promise<tl::expected<void, std::string>> p;
        service.download_and_install({}, [&](auto r) { p.set_value(std::move(r)); });
        return p.get_future().get();
    };
    // No check has run yet, so the service holds no release. The caller cannot supply one either,
    // because download_and_install takes only callbacks.
    auto before = install();
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error(), "no update is available to install");

    std::promise<tl::expected<std::optional<UpdateOffer>, std::string>> checked;
    service.check([&](auto r) { checked.set_value(std::move(r)); });
    auto offer = checked.get_future().get();
    ASSERT_TRUE(offer && *offer);
    EXPECT_EQ((*offer)->version, "3.6.0");
    EXPECT_EQ((*offer)->current_version, "3.5.3");
    EXPECT_EQ((*offer)->body, "Faster sending");
    EXPECT_EQ((*offer)->date, "2026-12-01T09:00:00Z");

    // The gate keeps the package reply back, which holds the first installation in its download
    // for as long as the test needs.
    auto gate = std::make_shared<standins::Gate>();
    feed_.script(feed::kPackage, Scripted::hold(gate));
    std::promise<tl::expected<void, std::string>> first;
    service.download_and_install({}, [&](auto r) { first.set_value(std::move(r)); });
    // Without this wait the second call could come before the first has reached its download, and
    // the test would depend on timing.
    ASSERT_TRUE(feed_.wait_for_requests(feed::kPackage, 1));
    // The refusal must arrive while the first download is blocked. If the second call were queued
    // behind it, this would never return, since the gate opens only afterwards.
    auto second = install();  // while the first one is still downloading
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "an update is already being installed");
    gate->open();
    auto result = first.get_future().get();
    EXPECT_TRUE(result) << result.error();
    // Exactly one installation: the call before the check and the overlapping one both left the
    // installer untouched.
    EXPECT_EQ(installer_->installed.size(), 1u);
}

TEST_F(UpdaterTest, ABuildWithoutAFeedNeverAsks) {
    auto unfed = settings();
    unfed.feed_url = "";
    auto found = Updater(unfed, installer_).check();
    // Having no feed counts as success without an offer, not as an error, and the request count
    // confirms that the network was not used.
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(*found);
    EXPECT_EQ(feed_.request_count(feed::kFeed), 0u);
}

// Starts as a Debian package does: the ar archive magic, then the name of the first member,
// debian-binary. The rest is filler, which is enough because no real apt reads it.
const std::string kDeb = std::string("!<arch>\ndebian-binary   ") + std::string(1000, 'd');

// Stands in for running a command. Its answer is success unless a test sets a CommandFailure. The
// returned function captures `this`, so the recorder must outlive the installer that holds it.
struct RecordingRunner {
    std::vector<std::vector<std::string>> calls;
    std::vector<std::string> seen;  // the package file's bytes when apt ran
    tl::expected<void, CommandFailure> answer;

    CommandRunner runner() {
        return [this](const std::vector<std::string>& argv) {
            calls.push_back(argv);
            // The package path is the last argument. It is read during the call because the
            // installer deletes the file after a success.
            seen.push_back(read_file(argv.back()));
            return answer;
        };
    }
};

TEST(DebInstallerTest, HandsOnlyADebianPackageToAptBehindPkexec) {
    TempDir dir;
    RecordingRunner apt;
    // `false` makes the command go through pkexec; the `true` used further down calls apt-get
    // directly.
    auto installer = make_deb_installer(dir.path() / "updates", false, apt.runner());

    auto refused = installer->install("#!/bin/sh\nrm -rf /", "3.6.0");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the update is not a Debian package");
    // The content is examined before any command is built, so a refused file never gets as far as
    // the runner.
    EXPECT_TRUE(apt.calls.empty());

    ASSERT_TRUE(installer->install(kDeb, "3.6.0"));
    const auto file = dir.path() / "updates" / "quorvel_3.6.0_amd64.deb";
    ASSERT_EQ(apt.calls.size(), 1u);
    // The whole argument vector is compared, including its order: the file must come last, and
    // --no-remove keeps apt from removing other packages to satisfy the install.
    EXPECT_EQ(apt.calls[0],
              (std::vector<std::string>{"/usr/bin/pkexec", "/usr/bin/apt-get", "install", "--yes",
                                        "--no-remove", file.string()}));
    EXPECT_EQ(apt.seen[0], kDeb);
    EXPECT_FALSE(std::filesystem::exists(file)) << "installed, so not kept";

    RecordingRunner root;
    ASSERT_TRUE(
        make_deb_installer(dir.path() / "updates", true, root.runner())->install(kDeb, "3.6.0"));
    EXPECT_EQ(root.calls.at(0).at(0), "/usr/bin/apt-get");
}

TEST(DebInstallerTest, AFailedInstallSaysWhyAndKeepsThePackage) {
    // The failure's fields are whether the program could not be started, its exit code, and the
    // text. A failed start is reported as missing pkexec, exit code 126 as a refused
    // authorization, and another code, here 100, passes the command's own text on.
    struct Case {
        const char* name;
        CommandFailure failure;
        const char* says;
    } cases[] = {
        {"no pkexec", {true, -1, "/usr/bin/pkexec: No such file or directory"}, "needs pkexec"},
        {"refused", {false, 126, "exit code 126: "}, "an administrator did not allow it"},
        {"apt failed",
         {false, 100, "exit code 100: E: broken"},
         "apt-get exit code 100: E: broken"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        RecordingRunner apt;
        apt.answer = tl::unexpected(c.failure);
        auto done = make_deb_installer(dir.path(), false, apt.runner())->install(kDeb, "3.6.0");
        ASSERT_FALSE(done) << c.name;
        EXPECT_NE(done.error().find(c.says), std::string::npos) << c.name << ": " << done.error();
        // In each case the error has to name this path and the file has to be intact, so that the
        // user can still install the package by hand.
        const auto kept = dir.path() / "quorvel_3.6.0_amd64.deb";
        EXPECT_NE(done.error().find(kept.string()), std::string::npos) << done.error();
        EXPECT_EQ(read_file(kept), kDeb) << c.name;
    }
}

TEST(DebInstallerTest, ACopyNoPackageInstalledKeepsTheVerifiedPackage) {
    TempDir dir;
    auto kept = make_keeping_installer(dir.path() / "updates")->install(kDeb, "3.6.0");
    // Keeping the package is reported as an error although the file was saved, because nothing was
    // installed; the message tells the user where it is.
    ASSERT_FALSE(kept);
    const auto saved = dir.path() / "updates" / "quorvel_3.6.0_amd64.deb";
    EXPECT_NE(kept.error().find(saved.string()), std::string::npos) << kept.error();
    EXPECT_EQ(read_file(saved), kDeb);
    struct stat st {};
    ASSERT_EQ(::stat(saved.c_str(), &st), 0);
    // 0077 masks all group and other permissions. Mode 0600 gives 0 and passes, while 0644 would
    // leave 0044 and fail.
    EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST(DebInstallerTest, TheRealRunnerReportsTheExitAndTheOutputsEnd) {
    auto runner = system_command_runner();
    EXPECT_TRUE(runner({"/bin/true"}));
    // Writes one line to each output stream. Both are captured, and the line breaks turn into
    // single spaces in the reported text: "first last".
    auto failed = runner({"/bin/sh", "-c", "echo first; echo last >&2; exit 3"});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().exit_code, 3);
    EXPECT_EQ(failed.error().text, "exit code 3: first last");
    // A program that does not exist is told apart from one that ran and failed, which the
    // installer needs for its pkexec message.
    auto missing = runner({"/nonexistent/pkexec"});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().spawn_failed);
}

}  // namespace
}  // namespace quorvel
