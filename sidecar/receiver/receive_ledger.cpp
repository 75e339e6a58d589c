#include "receiver/receive_ledger.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <fmt/format.h>

namespace quorvel::fax_sidecar {

tl::expected<std::unique_ptr<ReceiveLedger>, std::string> ReceiveLedger::open(
    const std::filesystem::path& file) {
    try {
        auto db = std::make_unique<SQLite::Database>(file.string(),
                                                     SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db->exec("PRAGMA journal_mode=WAL");
        db->exec(
            "CREATE TABLE IF NOT EXISTS received_faxes ("
            " fax_id TEXT PRIMARY KEY,"
            " mailbox TEXT NOT NULL,"
            " saved_path TEXT NOT NULL,"
            " received_at TEXT NOT NULL)");
        return std::unique_ptr<ReceiveLedger>(new ReceiveLedger(std::move(db)));
    } catch (const std::exception& e) {
        return tl::unexpected(
            fmt::format("cannot open the received-fax ledger {}: {}", file.string(), e.what()));
    }
}

ReceiveLedger::ReceiveLedger(std::unique_ptr<SQLite::Database> db) : db_(std::move(db)) {}
ReceiveLedger::~ReceiveLedger() = default;

bool ReceiveLedger::contains(const std::string& fax_id) {
    std::lock_guard guard(lock_);
    SQLite::Statement q(*db_, "SELECT 1 FROM received_faxes WHERE fax_id = ?");
    q.bind(1, fax_id);
    return q.executeStep();
}

tl::expected<void, std::string> ReceiveLedger::record(const std::string& fax_id,
                                                      const std::string& mailbox,
                                                      const std::string& saved_path,
                                                      const std::string& received_at) {
    std::lock_guard guard(lock_);
    try {
        SQLite::Statement q(*db_,
                            "INSERT OR IGNORE INTO received_faxes"
                            " (fax_id, mailbox, saved_path, received_at) VALUES (?, ?, ?, ?)");
        q.bind(1, fax_id);
        q.bind(2, mailbox);
        q.bind(3, saved_path);
        q.bind(4, received_at);
        q.exec();
        return {};
    } catch (const std::exception& e) {
        return tl::unexpected(fmt::format("cannot record fax {}: {}", fax_id, e.what()));
    }
}

}  // namespace quorvel::fax_sidecar
