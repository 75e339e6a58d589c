// The sidecar's stores when another process (a second copy, a backup) holds their files locked:
// a lock at start does not switch them off for the session, and a short lock is waited out.
#include <SQLiteCpp/SQLiteCpp.h>

#include <memory>

#include "receiver_fixture.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

// Another process's exclusive lock on a store file, created empty when it is missing.
class HeldLock {
  public:
    explicit HeldLock(const fs::path& file) {
        fs::create_directories(file.parent_path());
        db_ = std::make_unique<SQLite::Database>(file.string(),
                                                 SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db_->exec("BEGIN EXCLUSIVE");
    }
    void release() {
        if (!db_) return;
        db_->exec("COMMIT");
        db_.reset();
    }
    ~HeldLock() { release(); }

  private:
    std::unique_ptr<SQLite::Database> db_;
};

class StoreLockTest : public FaxServiceFixture {
  protected:
    fs::path store(const char* name) const { return sandbox().app_dir() / "sidecar" / name; }
    Json send_params() const {
        return Json{{"recipient", "(555) 555-0142"}, {"files", Json::array()},
                    {"caller_id", kOwnNumber},       {"include_cover", true},
                    {"cover_attn", "Dr. Rivera"},    {"cover_memo", "Refill request"}};
    }
};

TEST_F(StoreLockTest, StoresLockedAtStartAreOpenedWhenTheyAreNextNeeded) {
    write_device_config();
    const std::string id = fax_.place_inbound_fax(kFaxUser, "5555550199");
    HeldLock book(store("address_book.sqlite3"));
    HeldLock outbox(store("outbox.sqlite3"));
    HeldLock ledger(store("received_faxes.sqlite3"));
    auto sc = start_sidecar();
    // A quick method does not wait for a store that is still held.
    EXPECT_NE(sc->call_error("get_contacts").find("database is locked"), std::string::npos);
    book.release();
    outbox.release();
    ledger.release();

    Json added = sc->call("add_contact", {{"name", "Dr. Rivera"}, {"fax", "5555550142"}});
    EXPECT_EQ(added["ok"], true);
    EXPECT_EQ(sc->call("get_contacts")["contacts"].size(), 1u);
    Json plan = sc->call("prepare_send", send_params());
    EXPECT_EQ(plan["ok"], true) << plan;
    EXPECT_EQ(sc->call("get_outbox_jobs")["jobs"].size(), 1u);
    auto events = poll_once(*sc);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1]["event"], "fax_received");
    EXPECT_EQ(events[1]["data"]["id"], id);
}

TEST_F(StoreLockTest, AShortLockOnAStoreIsWaitedOut) {
    write_device_config();
    auto sc = start_sidecar();
    ASSERT_EQ(sc->call("get_outbox_jobs")["jobs"].size(), 0u);  // every store is there now
    struct Case {
        const char* file;
        std::function<std::uint64_t()> send;
        std::function<void(const Json&)> check;
    };
    const Case cases[] = {
        {"address_book.sqlite3",
         [&] {
             return sc->send("add_contact", {{"name", "Dr. Rivera"}});
         },
         [](const Json& a) { EXPECT_EQ(a["result"]["ok"], true) << a; }},
        {"outbox.sqlite3", [&] { return sc->send("prepare_send", send_params()); },
         [](const Json& a) { EXPECT_EQ(a["result"]["ok"], true) << a; }},
        {"received_faxes.sqlite3",
         [&] {
             fax_.place_inbound_fax(kFaxUser, "5555550199");
             return sc->send("poll_now");
         },
         [&](const Json&) {
             EXPECT_EQ(wait_event(*sc, "receiver_pass_complete")["processed"], 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        HeldLock held(store(c.file));
        const auto id = c.send();
        if (std::string(c.file) != "received_faxes.sqlite3") {
            EXPECT_FALSE(sc->answer(id, std::chrono::milliseconds(300))) << "answered while held";
        } else {
            EXPECT_FALSE(sc->wait_for(
                [](const Json& l) { return l.value("event", "") == "receiver_pass_complete"; },
                std::chrono::milliseconds(300)))
                << "the pass ended while the ledger was held";
        }
        held.release();
        auto answer = sc->answer(id);
        ASSERT_TRUE(answer);
        c.check(*answer);
    }
}

}  // namespace
}  // namespace quorvel::testing
