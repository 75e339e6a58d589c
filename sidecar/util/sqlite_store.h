#pragma once
// The sidecar's small SQLite files (outbox, received-fax ledger): opened read-write, created when
// missing, in WAL mode so a reader never waits for a writer, with the file's schema applied.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace SQLite {
class Database;
}

namespace quorvel::fax_sidecar {

// Creates `file` owner-only when it is missing and narrows an existing one, and its journal, WAL
// and shared-memory companions, to the owner (SQLite gives its own files the database's mode).
void prepare_private_store_file(const std::filesystem::path& file);

// `what` names the file in the error ("the outbox"); `schema` is run on every open, so it must
// only create what does not exist yet. The file is owner-only (prepare_private_store_file).
tl::expected<std::unique_ptr<SQLite::Database>, std::string> open_sqlite_store(
    const std::filesystem::path& file, std::string_view what, const char* schema);

}  // namespace quorvel::fax_sidecar
