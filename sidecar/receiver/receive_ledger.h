#pragma once
// Which faxes this workstation has already received, keyed by the fax service's id, and the
// saves that bring them in. A save is recorded before anything of it exists in the save folder,
// and each step is recorded once it is done, so a program killed at any point never saves a fax
// twice, never loses one it had downloaded and leaves no half-written file behind:
//   1. a pending row names the hidden temporary files (".incoming-XXXXXX") the save will write;
//   2. the files are written and flushed, and the row is marked written;
//   3. each file is linked to its visible name and its temporary name removed;
//   4. the fax becomes received and the pending row goes, in one transaction.
// `recover` finishes a save cut short after step 2 and undoes one cut short before it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "common/json.h"
#include "documents/fax_saver.h"
#include "util/sqlite_store.h"

namespace SQLite {
class Database;
}

namespace quorvel::fax_sidecar {

class ReceiveLedger {
  public:
    static tl::expected<std::unique_ptr<ReceiveLedger>, std::string> open(
        const std::filesystem::path& file, std::chrono::milliseconds open_wait = kStoreBusyWait);
    ~ReceiveLedger();

    // Received, or saved far enough that `recover` will finish it.
    bool contains(const std::string& fax_id);

    // Saves the files of one fax in `folder` (names made free as by save_new_file) and records
    // the fax as received. The paths written, in the files' order.
    tl::expected<std::vector<std::filesystem::path>, std::string> save(
        const std::string& fax_id, const std::string& mailbox, const std::filesystem::path& folder,
        const std::vector<FaxFile>& files, const std::string& received_at);

    // Finishes or undoes every save a previous run left unfinished. With a `save_folder`, also
    // removes temporary files of ours older than `stale_after` that no save names any more (left
    // by versions that did not record them, or by a `download_fax` cut short).
    void recover(const std::filesystem::path& save_folder = {},
                 std::chrono::system_clock::duration stale_after = std::chrono::hours(24));

    // Where a walk over a mailbox's inbound list stopped before its end: the page it goes on
    // from, and the time of the oldest fax on the last page that held anything new, which the
    // walk must get past before a page with nothing new may end it.
    struct WalkMark {
        std::int64_t page = 1;
        std::optional<std::int64_t> reach;  // nanoseconds since the epoch
    };
    std::optional<WalkMark> unfinished_walk(const std::string& mailbox);
    // Records the mark, or with none that the mailbox's walk is finished.
    tl::expected<void, std::string> mark_walk(const std::string& mailbox,
                                              const std::optional<WalkMark>& mark);

    // A listed fax that could not be taken in (its download or save failed), kept as the list
    // gave it so that later passes try it again wherever it has moved in the list. Saving it
    // ends its retry.
    struct Retry {
        std::string fax_id;
        std::string mailbox;
        Json listed;
    };
    tl::expected<void, std::string> add_retry(const std::string& fax_id, const std::string& mailbox,
                                              const Json& listed);
    std::vector<Retry> retries();
    void drop_retry(const std::string& fax_id);

  private:
    struct Pending;

    explicit ReceiveLedger(std::unique_ptr<SQLite::Database> db);
    tl::expected<void, std::string> finish(const Pending& p,
                                           const std::vector<std::filesystem::path>& saved);
    void recover_one(const Pending& p);
    void forget(const std::string& fax_id);

    std::mutex lock_;
    std::unique_ptr<SQLite::Database> db_;
};

}  // namespace quorvel::fax_sidecar
