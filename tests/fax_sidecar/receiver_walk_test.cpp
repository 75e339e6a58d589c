// Every inbound fax the service lists is saved exactly once, however long the backlog is and
// whatever cut a pass short: the real sidecar against the fax-service stand-in, passes started
// with poll_now.
#include <chrono>
#include <map>
#include <set>

#include <fmt/format.h>

#include "common/time_format.h"
#include "receiver_fixture.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
using standins::Scripted;
namespace fax = standins::fax;

class ReceiverWalkTest : public FaxServiceFixture {
  protected:
    // `count` faxes to the own number, a minute apart, the newest an hour ago; caller ids
    // 5551000000 + i name the saved files. The ids, newest first.
    std::vector<std::string> place_backlog(int count, int first = 0) {
        std::vector<std::string> ids;
        const auto newest = std::chrono::system_clock::now() - std::chrono::hours(1);
        for (int i = first; i < first + count; ++i) {
            standins::StoredFax f;
            f.mailbox = kFaxUser;
            f.direction = "inbound";
            f.caller_id = fmt::format("{}", 5551000000 + i);
            f.destination = kOwnNumber;
            f.created_at = format_rfc3339(std::chrono::time_point_cast<std::chrono::seconds>(
                newest - std::chrono::minutes(i)));
            ids.push_back(fax_.add_fax(f));
        }
        return ids;
    }

    // The ids of the faxes announced by these events.
    static std::vector<std::string> received_ids(const std::vector<Json>& events) {
        std::vector<std::string> ids;
        for (const auto& e : events) {
            if (e["event"] == "fax_received") ids.push_back(e["data"]["id"]);
        }
        return ids;
    }

    // Every id of `expected` saved once: one file per fax (no "_2" copy), no hidden file left.
    void expect_saved_once(const std::vector<std::string>& ids, int first = 0) {
        std::set<std::string> expected;
        for (int i = first; i < first + static_cast<int>(ids.size()); ++i) {
            expected.insert(fmt::format("{}.pdf", 5551000000 + i));
        }
        const auto files = saved_files();
        EXPECT_EQ(files.size(), expected.size());
        EXPECT_EQ(std::set<std::string>(files.begin(), files.end()), expected);
    }
};

TEST_F(ReceiverWalkTest, ABacklogLongerThanOnePassIsFetchedOverTheNextPassesWithoutANewFax) {
    write_device_config();
    const auto ids = place_backlog(500);
    auto sc = start_sidecar();

    std::vector<std::string> got = received_ids(poll_once(*sc));
    EXPECT_LT(got.size(), 500u) << "one pass stays within its page bound";
    EXPECT_GT(got.size(), 0u);
    for (int pass = 0; pass < 4 && got.size() < 500; ++pass) {
        const auto more = received_ids(poll_once(*sc));
        ASSERT_FALSE(more.empty()) << "a pass with the backlog unfinished fetched nothing";
        got.insert(got.end(), more.begin(), more.end());
    }
    EXPECT_EQ(got.size(), 500u);
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()),
              std::set<std::string>(ids.begin(), ids.end()));
    expect_saved_once(ids);
    EXPECT_EQ(fax_.requests_to(fax::kPdf).size(), 500u) << "each fax downloaded once";
    EXPECT_TRUE(received_ids(poll_once(*sc)).empty());
}

TEST_F(ReceiverWalkTest, AFaxArrivingWhileTheBacklogIsFetchedIsTakenToo) {
    write_device_config();
    fax_.set_page_size(5);
    const auto ids = place_backlog(150);  // 30 pages: more than one pass reads
    auto sc = start_sidecar();
    auto first = received_ids(poll_once(*sc));
    ASSERT_LT(first.size(), 150u);
    const std::string newer = fax_.place_inbound_fax(kFaxUser, "5552000000");

    std::set<std::string> got(first.begin(), first.end());
    for (int pass = 0; pass < 4; ++pass) {
        for (const auto& id : received_ids(poll_once(*sc))) {
            EXPECT_TRUE(got.insert(id).second) << "fax " << id << " announced twice";
        }
    }
    std::set<std::string> expected(ids.begin(), ids.end());
    expected.insert(newer);
    EXPECT_EQ(got, expected);
}

// A pass killed part of the way leaves the older faxes of its walk; the next run goes on with them
// although the newest list pages now hold nothing new.
TEST_F(ReceiverWalkTest, APassKilledPartOfTheWayIsFinishedAfterARestartWithNoFaxTwice) {
    write_device_config();
    const auto ids = place_backlog(100);
    std::set<std::string> announced;
    for (int kill_after : {30, 15}) {
        auto sc = start_sidecar();
        sc->send("poll_now");
        for (int n = 0; n < kill_after; ++n) {
            const Json e = wait_event(*sc, "fax_received");
            ASSERT_TRUE(e.is_object());
            EXPECT_TRUE(announced.insert(e["id"]).second) << e["id"] << " announced twice";
        }
        sc->kill();
    }
    auto sc = start_sidecar();
    for (const auto& id : received_ids(poll_once(*sc))) {
        EXPECT_TRUE(announced.insert(id).second) << id << " announced twice";
    }
    EXPECT_EQ(announced, std::set<std::string>(ids.begin(), ids.end()));
    expect_saved_once(ids);
    EXPECT_TRUE(received_ids(poll_once(*sc)).empty());
}

// A fax whose download failed is tried again on the next pass, also once newer pages hold
// nothing new, and a listing that failed part of the way is gone on with.
TEST_F(ReceiverWalkTest, FaxesAPassCouldNotFetchAreFetchedOnALaterPass) {
    write_device_config();
    fax_.set_page_size(5);
    const auto ids = place_backlog(40);
    // The 13th fax (page 3) fails once; the listing fails at page 5.
    const std::string failing = ids[12];
    fax_.script(fax::kPdf,
                Scripted::reply(500, R"({"error":"down"})").when([failing](const auto& r) {
                    return r.path.find("/" + failing + "/") != std::string::npos;
                }));
    fax_.script(fax::kFaxList,
                Scripted::reply(502, R"({"error":"gateway"})").when([](const auto& r) {
                    auto page = r.params.find("page");
                    return r.path.find("inbound") != std::string::npos && page != r.params.end() &&
                           page->second == "5";
                }));
    auto sc = start_sidecar();
    auto events = poll_once(*sc);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["event"], "receiver_error");
    std::set<std::string> got;
    for (const auto& id : received_ids(events)) got.insert(id);
    EXPECT_EQ(got.count(ids[12]), 0u);
    EXPECT_EQ(got.size(), 19u) << "pages 1 to 4 but the failed fax";

    for (const auto& id : received_ids(poll_once(*sc))) {
        EXPECT_TRUE(got.insert(id).second) << id << " announced twice";
    }
    EXPECT_EQ(got, std::set<std::string>(ids.begin(), ids.end()));
    expect_saved_once(ids);
}

// After an outage failed every fax of a long backlog, the passes that follow each stay short and
// still take every one of them in, once.
TEST_F(ReceiverWalkTest, ManyFaxesToTryAgainAreTakenOverSeveralPasses) {
    write_device_config();
    const auto ids = place_backlog(150);
    fax_.set_override(fax::kPdf, Scripted::reply(500, R"({"error":"down"})"));
    auto sc = start_sidecar();
    EXPECT_TRUE(received_ids(poll_once(*sc)).empty());
    fax_.clear_override(fax::kPdf);
    fax_.clear_requests();

    const auto second = received_ids(poll_once(*sc));
    EXPECT_GT(second.size(), 0u);
    EXPECT_LT(second.size(), ids.size()) << "one pass took in every fax waiting for a try";
    EXPECT_EQ(fax_.requests_to(fax::kPdf).size(), second.size());
    std::set<std::string> got(second.begin(), second.end());
    for (int pass = 0; pass < 3 && got.size() < ids.size(); ++pass) {
        for (const auto& id : received_ids(poll_once(*sc))) {
            EXPECT_TRUE(got.insert(id).second) << id << " announced twice";
        }
    }
    EXPECT_EQ(got, std::set<std::string>(ids.begin(), ids.end()));
    expect_saved_once(ids);
}

}  // namespace
}  // namespace quorvel::testing
