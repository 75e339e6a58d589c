// The receiver's ledger: a fax is saved exactly once, whatever moment a previous run was killed
// at. Each interrupted state is laid out as the save leaves it at that moment.
#include "receiver/receive_ledger.h"

#include <sys/stat.h>
#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "support/sandbox.h"
#include "common/json.h"
#include "util/safe_save.h"

namespace quorvel::fax_sidecar {
namespace {

namespace fs = std::filesystem;

// Lays out on disk what a killed save can leave behind, then opens the ledger, runs recovery and
// checks which files are visible and whether the fax counts as received. The state has two halves
// that must agree: a pending_saves row in the SQLite file, and hidden or visible files in the fax
// folder. The row is inserted with plain SQL, so these tests depend on the table's columns and on
// the keys of its JSON file list. Further tests cover an ordinary save, the removal of old
// leftovers and the pattern of hidden names.
class ReceiveLedgerTest : public ::testing::Test {
  protected:
    // The database lies beside the fax folder, not in it, so files() does not list it and clearing
    // the folder leaves it alone.
    fs::path ledger_file() const { return dir_.path() / "received_faxes.sqlite3"; }
    fs::path folder() const { return dir_.path() / "faxes"; }

    std::unique_ptr<ReceiveLedger> open() {
        auto opened = ReceiveLedger::open(ledger_file());
        EXPECT_TRUE(opened) << opened.error();
        return std::move(*opened);
    }

    // Lists hidden names as well, so a leftover temporary file breaks the comparison. The order of
    // a directory listing is unspecified, hence the sort; a missing folder counts as empty, where
    // the iterator would throw.
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        if (!fs::exists(folder())) return out;
        for (const auto& e : fs::directory_iterator(folder())) {
            out.push_back(e.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    static void write(const fs::path& p, const std::string& content) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }

    // A pending save of fax "F1" as a killed run left it.
    void leave_pending(const std::vector<std::string>& temps, bool written) {
        open();  // creates the tables
        // Opened without OPEN_CREATE, so this throws unless the ledger has already made the file.
        SQLite::Database db(ledger_file().string(), SQLite::OPEN_READWRITE);
        Json list = Json::array();
        for (size_t i = 0; i < temps.size(); ++i) {
            // Each entry pairs a hidden name with the parts of its visible one: entry 0 becomes
            // 5551234567.jpg and entry 1 becomes 5551234567_page2.jpg.
            list.push_back({{"temp", temps[i]},
                            {"stem", i == 0 ? "5551234567" : "5551234567_page2"},
                            {"ext", ".jpg"}});
        }
        SQLite::Statement q(db,
                            "INSERT INTO pending_saves (fax_id, mailbox, folder, files, written,"
                            " received_at) VALUES ('F1', 'box', ?, ?, ?, '2026-01-01T00:00:00Z')");
        q.bind(1, folder().string());
        q.bind(2, list.dump());
        // 1 says that all temporary files are complete, so recovery may finish the save. 0 says
        // they may be cut short, so it has to drop them.
        q.bind(3, written ? 1 : 0);
        q.exec();
    }

    quorvel::testing::TempDir dir_;
};

TEST_F(ReceiveLedgerTest, SavesEachFileUnderAFreeNameAndRecordsTheFax) {
    auto ledger = open();
    write(folder() / "5551234567.pdf", "older fax");
    auto saved = ledger->save("F1", "box", folder(), {{"5551234567", ".pdf", "new fax"}},
                              "2026-01-01T00:00:00Z");
    ASSERT_TRUE(saved) << saved.error();
    ASSERT_EQ(saved->size(), 1u);
    // The plain name belongs to the older fax, so the new one gets the suffix _2 and the older
    // file stays.
    EXPECT_EQ(saved->front(), folder() / "5551234567_2.pdf");
    EXPECT_EQ(files(), (std::vector<std::string>{"5551234567.pdf", "5551234567_2.pdf"}));
    EXPECT_TRUE(ledger->contains("F1"));
    EXPECT_FALSE(ledger->contains("F2"));
}

TEST_F(ReceiveLedgerTest, RecoveryAfterAKillSavesEveryFaxExactlyOnce) {
    const std::string a = ".incoming-AAAAAA", b = ".incoming-BBBBBB";
    // One moment of a kill: lay_out builds the state, received says whether recovery must finish
    // the fax or leave it to be fetched again, and files_after is the exact folder listing.
    struct Case {
        const char* moment;
        std::function<void()> lay_out;
        bool received;
        std::vector<std::string> files_after;
    };
    const std::vector<Case> cases = {
        {"while writing: nothing visible, fetched again",
         [&] {
             // Only the first of the two listed files exists, and only in part. Recovery has to
             // cope with the missing one and remove the other.
             leave_pending({a, b}, false);
             write(folder() / a, "half");
         },
         false,
         {}},
        {"written, nothing linked: both linked now",
         [&] {
             leave_pending({a, b}, true);
             write(folder() / a, "page 1");
             write(folder() / b, "page 2");
         },
         true,
         {"5551234567.jpg", "5551234567_page2.jpg"}},
        {"first page linked, its hidden name still there",
         [&] {
             leave_pending({a, b}, true);
             write(folder() / a, "page 1");
             write(folder() / b, "page 2");
             // The hard link gives page 1 a second name for the same file. Recovery has to notice
             // this, or it would link the page again as 5551234567_2.jpg.
             fs::create_hard_link(folder() / a, folder() / "5551234567.jpg");
         },
         true,
         {"5551234567.jpg", "5551234567_page2.jpg"}},
        {"both linked and hidden names gone, the fax not yet recorded",
         [&] {
             // With the hidden names gone, the visible files are the only sign that linking was
             // finished. Recovery must record the fax without failing on the missing names or
             // adding copies.
             leave_pending({a, b}, true);
             write(folder() / "5551234567.jpg", "page 1");
             write(folder() / "5551234567_page2.jpg", "page 2");
         },
         true,
         {"5551234567.jpg", "5551234567_page2.jpg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.moment);
        // Both halves of the state go, or the F1 row and files of the previous case would mix with
        // this one. Removing something that does not exist is no error here.
        fs::remove_all(folder());
        fs::remove(ledger_file());
        c.lay_out();
        auto ledger = open();
        ledger->recover();
        EXPECT_EQ(ledger->contains("F1"), c.received);
        EXPECT_EQ(files(), c.files_after);
        // A second start finds nothing left to do.
        ledger->recover();
        EXPECT_EQ(files(), c.files_after);
        // A dropped fax must still be savable, and under its plain name: nothing from the
        // interrupted attempt may occupy it.
        if (!c.received) {
            auto saved = ledger->save("F1", "box", folder(), {{"5551234567", ".jpg", "page 1"}},
                                      "2026-01-01T00:00:00Z");
            ASSERT_TRUE(saved) << saved.error();
            EXPECT_EQ(files(), std::vector<std::string>{"5551234567.jpg"});
        }
    }
}

// A file goes only if its name fits the pattern and it is old. Old123 meets both; New456 is too
// fresh, and .incoming-x and the PDF are old but have other names.
TEST_F(ReceiveLedgerTest, StartRemovesOnlyOurOwnOldLeftovers) {
    write(folder() / ".incoming-Old123", "left by an older run");
    write(folder() / ".incoming-New456", "another saver's, just now");
    write(folder() / ".incoming-x", "not one of our names");
    write(folder() / "5551234567.pdf", "a fax");
    const auto two_days_ago = fs::file_time_type::clock::now() - std::chrono::hours(48);
    for (const char* name : {".incoming-Old123", ".incoming-x", "5551234567.pdf"}) {
        // write() stamps files with the current time, so the age is set afterwards. New456 is left
        // out on purpose and stays fresh.
        fs::last_write_time(folder() / name, two_days_ago);
    }
    auto ledger = open();
    // This new ledger has no pending row that could name the folder, so the folder is passed in.
    ledger->recover(folder());
    EXPECT_EQ(files(),
              (std::vector<std::string>{".incoming-New456", ".incoming-x", "5551234567.pdf"}));
}

// The generator and the check have to agree, or the clean-up would pass over the receiver's own
// files. A name is the prefix plus exactly six letters or digits: five, seven, a slash, a dot or a
// missing leading dot all fail.
TEST(IncomingNames, AreRecognisedExactly) {
    EXPECT_TRUE(is_incoming_name(incoming_file_name()));
    EXPECT_TRUE(is_incoming_name(".incoming-aZ09bY"));
    for (const char* other : {".incoming-", ".incoming-ABCDE", ".incoming-ABCDEFG",
                              ".incoming-ABC/EF", "incoming-ABCDEF", ".incoming-ABC.EF"}) {
        EXPECT_FALSE(is_incoming_name(other)) << other;
    }
}

}  // namespace
}  // namespace quorvel::fax_sidecar
