/*
 * Opens an SQLite file, switches it to WAL and runs the caller's schema; an exception from any of
 * these steps becomes an error text naming the store and its path, so callers need no try block.
 */
#include "util/sqlite_store.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <fmt/format.h>

namespace quorvel::fax_sidecar {

tl::expected<std::unique_ptr<SQLite::Database>, std::string> open_sqlite_store(
    const std::filesystem::path& file, std::string_view what, const char* schema) {
    try {
        auto db = std::make_unique<SQLite::Database>(file.string(),
                                                     SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db->exec("PRAGMA journal_mode=WAL");
        db->exec(schema);
        return db;
    } catch (const std::exception& e) {
        return tl::unexpected(fmt::format("cannot open {} {}: {}", what, file.string(), e.what()));
    }
}

}  // namespace quorvel::fax_sidecar
