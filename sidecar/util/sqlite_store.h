#pragma once
// The sidecar's small SQLite files (outbox, received-fax ledger): opened read-write, created when
// missing, in WAL mode so a reader never waits for a writer, with the file's schema applied.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace SQLite {
class Database;
}

namespace quorvel::fax_sidecar {

// How long a statement waits for a file that another process (a second copy, a backup) holds
// locked before it fails with "database is locked".
inline constexpr std::chrono::milliseconds kStoreBusyWait{5000};

// How long statements of `db` wait for a locked file before they fail.
void set_busy_wait(SQLite::Database& db, std::chrono::milliseconds wait);

// Creates `file` owner-only when it is missing and narrows an existing one, and its journal, WAL
// and shared-memory companions, to the owner (SQLite gives its own files the database's mode).
void prepare_private_store_file(const std::filesystem::path& file);

// `what` names the file in the error ("the outbox"); `schema` is run on every open, so it must
// only create what does not exist yet. The file is owner-only (prepare_private_store_file).
// Opening waits up to `open_wait` for a locked file.
tl::expected<std::unique_ptr<SQLite::Database>, std::string> open_sqlite_store(
    const std::filesystem::path& file, std::string_view what, const char* schema,
    std::chrono::milliseconds open_wait = kStoreBusyWait);

}  // namespace quorvel::fax_sidecar
