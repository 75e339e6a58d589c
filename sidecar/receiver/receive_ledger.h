#pragma once
// Which faxes this workstation has already received, keyed by the fax service's id. A fax is
// written here only after its file is safely in the save folder, so a crash between the two
// downloads it again rather than losing it.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <tl/expected.hpp>

namespace SQLite {
class Database;
}

namespace quorvel::fax_sidecar {

class ReceiveLedger {
  public:
    static tl::expected<std::unique_ptr<ReceiveLedger>, std::string> open(
        const std::filesystem::path& file);
    ~ReceiveLedger();

    bool contains(const std::string& fax_id);
    tl::expected<void, std::string> record(const std::string& fax_id, const std::string& mailbox,
                                           const std::string& saved_path,
                                           const std::string& received_at);

  private:
    explicit ReceiveLedger(std::unique_ptr<SQLite::Database> db);
    std::mutex lock_;
    std::unique_ptr<SQLite::Database> db_;
};

}  // namespace quorvel::fax_sidecar
