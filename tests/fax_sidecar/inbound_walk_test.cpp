// The walk over an inbound list that changes between passes: faxes cut off by a kill or by the
// page bound are reached later, however far newer faxes have pushed them down.
#include "receiver/inbound_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "receiver/receive_ledger.h"
#include "support/sandbox.h"

namespace quorvel::fax_sidecar {
namespace {

struct Killed {};

// A mailbox's list, newest first, `page_size` a page; faxes are a minute apart.
class FakeList {
  public:
    explicit FakeList(int page_size) : page_size_(page_size) {}
    // Adds `n` faxes newer than any listed.
    void arrive(int n) {
        for (int i = 0; i < n; ++i) {
            const int k = next_++;
            faxes_.insert(faxes_.begin(),
                          Json{{"id", std::to_string(k)},
                               {"created_at", fmt::format("2026-01-{:02}T{:02}:{:02}:00Z",
                                                          1 + k / 1440, k / 60 % 24, k % 60)}});
        }
    }
    Json page(std::int64_t n) const {
        Json data = Json::array();
        for (std::int64_t i = (n - 1) * page_size_;
             i < std::min<std::int64_t>(n * page_size_, faxes_.size()); ++i) {
            data.push_back(faxes_[i]);
        }
        return Json{{"data", data}};
    }
    std::set<std::string> ids() const {
        std::set<std::string> out;
        for (const auto& f : faxes_) out.insert(f["id"]);
        return out;
    }

  private:
    int page_size_;
    int next_ = 0;
    std::vector<Json> faxes_;
};

struct WalkCase {
    const char* name;
    int backlog;
    int kill_after;  // takes before the first pass is killed; -1: none
    int arrive;      // new faxes between the first pass and the next
    int max_pages;
};

void PrintTo(const WalkCase& c, std::ostream* os) {
    *os << c.name;
}

class InboundWalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(InboundWalkTest, EveryListedFaxIsTakenInOnceOverTheFollowingPasses) {
    const WalkCase& c = GetParam();
    quorvel::testing::TempDir dir;
    auto ledger = std::move(*ReceiveLedger::open(dir.path() / "ledger.sqlite3"));
    FakeList list(5);
    list.arrive(c.backlog);
    std::multiset<std::string> taken;
    int until_kill = c.kill_after;
    InboundWalkSteps steps;
    steps.list_page = [&](std::int64_t page) -> tl::expected<Json, std::string> {
        return list.page(page);
    };
    steps.is_new = [&](const Json& fax) { return taken.count(fax["id"]) == 0; };
    steps.take_in = [&](const Json& fax) {
        if (until_kill == 0) throw Killed{};
        --until_kill;
        taken.insert(fax["id"].get<std::string>());
    };

    try {
        ASSERT_TRUE(walk_inbound(*ledger, "100", c.max_pages, steps));
    } catch (const Killed&) {
    }
    until_kill = -1;
    list.arrive(c.arrive);
    for (int pass = 0; pass < 20 && taken.size() < list.ids().size(); ++pass) {
        ASSERT_TRUE(walk_inbound(*ledger, "100", c.max_pages, steps));
    }
    EXPECT_EQ(std::set<std::string>(taken.begin(), taken.end()), list.ids());
    EXPECT_EQ(taken.size(), list.ids().size()) << "no fax taken twice";
    EXPECT_FALSE(ledger->unfinished_walk("100")) << "the walk is finished";
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, InboundWalkTest,
    ::testing::Values(WalkCase{"KilledOnTheThirdPage", 60, 12, 0, 20},
                      WalkCase{"KilledThenPushedDownSeveralPages", 60, 12, 23, 20},
                      WalkCase{"KilledOnAPageBoundary", 60, 10, 7, 20},
                      WalkCase{"PageBoundThenPushedDown", 60, -1, 17, 4},
                      WalkCase{"PageBoundKilledAndPushedDown", 120, 30, 40, 3}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel::fax_sidecar
