#include "util/sqlite_store.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/private_files.h"

namespace quorvel::fax_sidecar {

void set_busy_wait(SQLite::Database& db, std::chrono::milliseconds wait) {
    db.setBusyTimeout(static_cast<int>(wait.count()));
}

void prepare_private_store_file(const std::filesystem::path& file) {
    // SQLite's name for a database held in memory only: there is no file to make private.
    if (file.empty() || file == ":memory:") return;
    // An empty file is an empty database to SQLite.
    if (int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600); fd >= 0) ::close(fd);
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        make_private_file(file.string() + suffix);
    }
}

tl::expected<std::unique_ptr<SQLite::Database>, std::string> open_sqlite_store(
    const std::filesystem::path& file, std::string_view what, const char* schema,
    std::chrono::milliseconds open_wait) {
    prepare_private_store_file(file);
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
