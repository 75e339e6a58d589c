#include "util/sqlite_store.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <fmt/format.h>

namespace quorvel::fax_sidecar {

void set_busy_wait(SQLite::Database& db, std::chrono::milliseconds wait) {
    db.setBusyTimeout(static_cast<int>(wait.count()));
}

tl::expected<std::unique_ptr<SQLite::Database>, std::string> open_sqlite_store(
    const std::filesystem::path& file, std::string_view what, const char* schema,
    std::chrono::milliseconds open_wait) {
    try {
        auto db = std::make_unique<SQLite::Database>(file.string(),
                                                     SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // Before the first statement: switching to WAL needs the file to itself.
        set_busy_wait(*db, open_wait);
        db->exec("PRAGMA journal_mode=WAL");
        db->exec(schema);
        set_busy_wait(*db, kStoreBusyWait);
        return db;
    } catch (const std::exception& e) {
        return tl::unexpected(fmt::format("cannot open {} {}: {}", what, file.string(), e.what()));
    }
}

}  // namespace quorvel::fax_sidecar
