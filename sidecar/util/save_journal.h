#pragma once
// Saves into folders that are not ours (a "Save As" folder the user picked) write a hidden
// temporary file there first. Nothing of ours ever sweeps such a folder, so each temporary file is
// recorded here, durably, before it is created; the next start removes whatever a run cut short
// left behind.
#include <filesystem>
#include <string>

#include <tl/expected.hpp>

namespace quorvel::fax_sidecar {

// One recorded temporary file; the record goes when this is destroyed, so call it only once the
// file itself is gone (renamed or removed).
class PendingFileRecord {
  public:
    // Records `temp` in `journal_dir` (created when missing). An empty `journal_dir` records
    // nothing.
    static tl::expected<PendingFileRecord, std::string> create(
        const std::filesystem::path& journal_dir, const std::filesystem::path& temp);
    PendingFileRecord(PendingFileRecord&& other) noexcept;
    PendingFileRecord& operator=(PendingFileRecord&&) = delete;
    ~PendingFileRecord();

  private:
    explicit PendingFileRecord(std::filesystem::path record) : record_(std::move(record)) {}
    std::filesystem::path record_;
};

// Removes the temporary files that records of runs no longer alive name (only hidden
// ".incoming-XXXXXX" files of ours), then the records. The number of files removed.
int remove_recorded_leftovers(const std::filesystem::path& journal_dir);

}  // namespace quorvel::fax_sidecar
