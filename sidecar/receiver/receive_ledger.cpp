#include "receiver/receive_ledger.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <fmt/format.h>

#include "util/sqlite_store.h"

namespace quorvel::fax_sidecar {

tl::expected<std::unique_ptr<ReceiveLedger>, std::string> ReceiveLedger::open(
    const std::filesystem::path& file) {
    auto db = open_sqlite_store(file, "the received-fax ledger",
                                "CREATE TABLE IF NOT EXISTS received_faxes ("
                                " fax_id TEXT PRIMARY KEY,"
                                " mailbox TEXT NOT NULL,"
                                " saved_path TEXT NOT NULL,"
                                " received_at TEXT NOT NULL)");
    if (!db) return tl::unexpected(db.error());
    return std::unique_ptr<ReceiveLedger>(new ReceiveLedger(std::move(*db)));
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
