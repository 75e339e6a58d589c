#include "send/outbox_store.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <fmt/format.h>

#include "util/sqlite_store.h"

namespace quorvel::fax_sidecar {

namespace {

// The order here is a contract: read_job reads these columns by position 0 to 12 and put binds
// them as 1 to 13. A column added or moved must change in all three places and in the CREATE TABLE
// text.
constexpr const char* kColumns =
    "key, type, dest, caller, file, status, attempts, created_at, accepted_at, last_error, "
    "files, temp_paths, remote_id";

std::optional<std::string> optional_column(const SQLite::Column& c) {
    if (c.isNull()) return std::nullopt;
    return c.getString();
}

// The statement must already stand on a row selected with kColumns.
OutboxJob read_job(SQLite::Statement& q) {
    OutboxJob j;
    j.key = q.getColumn(0).getString();
    j.type = q.getColumn(1).getString();
    j.dest = q.getColumn(2).getString();
    j.caller = q.getColumn(3).getString();
    j.file = q.getColumn(4).getString();
    j.status = q.getColumn(5).getString();
    j.attempts = q.getColumn(6).getInt64();
    j.created_at = q.getColumn(7).getString();
    j.accepted_at = optional_column(q.getColumn(8));
    j.last_error = optional_column(q.getColumn(9));
    // With exceptions turned off, text that is not JSON gives a discarded value. That is not an
    // array either, so the next line turns it into an empty list and the job still loads.
    j.files = Json::parse(q.getColumn(10).getString(), nullptr, false);
    if (!j.files.is_array()) j.files = Json::array();
    j.temp_paths = Json::parse(q.getColumn(11).getString(), nullptr, false);
    if (!j.temp_paths.is_array()) j.temp_paths = Json::array();
    j.remote_id = q.getColumn(12).getString();
    return j;
}

// What the outbox labels the job by: the name its document is sent under (made from the user's
// file, never a temporary name), else the file's own name.
std::string document_name(const OutboxJob& job) {
    for (const Json& f : job.files) {
        // If job.file is /tmp/a1.pdf and its entry has the name Letter.pdf, the label is
        // Letter.pdf; with no matching entry it is a1.pdf.
        if (f.is_object() && f.value("path", "") == job.file && f.contains("name") &&
            f["name"].is_string()) {
            return f["name"].get<std::string>();
        }
    }
    return std::filesystem::path(job.file).filename().string();
}

}  // namespace

Json outbox_job_json(const OutboxJob& job) {
    return Json{{"key", job.key},
                {"type", job.type},
                {"dest", job.dest},
                {"caller", job.caller},
                {"file", job.file},
                {"document_name", document_name(job)},
                {"status", job.status},
                {"attempts", job.attempts},
                {"created_at", job.created_at},
                {"accepted_at", job.accepted_at ? Json(*job.accepted_at) : Json(nullptr)},
                {"last_error", job.last_error ? Json(*job.last_error) : Json(nullptr)},
                // A send that could not be prepared holds nothing to send again; the page offers
                // no retry for it.
                {"file_count", job.files.size()}};
}

tl::expected<std::unique_ptr<OutboxStore>, std::string> OutboxStore::open(
    const std::filesystem::path& file, std::chrono::milliseconds open_wait) {
    auto db = open_sqlite_store(file, "the outbox",
                                "CREATE TABLE IF NOT EXISTS outbox_jobs ("
                                " key TEXT PRIMARY KEY, type TEXT NOT NULL, dest TEXT NOT NULL,"
                                " caller TEXT NOT NULL, file TEXT NOT NULL, status TEXT NOT NULL,"
                                " attempts INTEGER NOT NULL, created_at TEXT NOT NULL,"
                                " accepted_at TEXT, last_error TEXT, files TEXT NOT NULL,"
                                " temp_paths TEXT NOT NULL, remote_id TEXT NOT NULL)",
                                open_wait);
    if (!db) return tl::unexpected(db.error());
    return std::unique_ptr<OutboxStore>(new OutboxStore(std::move(*db)));
}

OutboxStore::OutboxStore(std::unique_ptr<SQLite::Database> db) : db_(std::move(db)) {}
// Defined here because the header only forward declares SQLite::Database, and the unique_ptr needs
// the full type to delete it.
OutboxStore::~OutboxStore() = default;

tl::expected<void, std::string> OutboxStore::put(const OutboxJob& j) {
    std::lock_guard guard(lock_);
    try {
        // A row with the same key is replaced as a whole, so the job passed in must carry every
        // field that should survive.
        SQLite::Statement q(*db_, fmt::format("INSERT OR REPLACE INTO outbox_jobs ({}) VALUES "
                                              "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                                              kColumns));
        q.bind(1, j.key);
        q.bind(2, j.type);
        q.bind(3, j.dest);
        q.bind(4, j.caller);
        q.bind(5, j.file);
        q.bind(6, j.status);
        q.bind(7, j.attempts);
        q.bind(8, j.created_at);
        // bind with an index alone stores NULL, which optional_column reads back as an unset
        // value.
        if (j.accepted_at)
            q.bind(9, *j.accepted_at);
        else
            q.bind(9);
        if (j.last_error)
            q.bind(10, *j.last_error);
        else
            q.bind(10);
        q.bind(11, json_text(j.files));
        q.bind(12, json_text(j.temp_paths));
        q.bind(13, j.remote_id);
        q.exec();
        return {};
    } catch (const std::exception& e) {
        return tl::unexpected(fmt::format("cannot save outbox job {}: {}", j.key, e.what()));
    }
}

std::optional<OutboxJob> OutboxStore::get(const std::string& key) {
    std::lock_guard guard(lock_);
    SQLite::Statement q(*db_, fmt::format("SELECT {} FROM outbox_jobs WHERE key = ?", kColumns));
    q.bind(1, key);
    if (!q.executeStep()) return std::nullopt;
    return read_job(q);
}

std::vector<OutboxJob> OutboxStore::list() {
    std::lock_guard guard(lock_);
    // created_at is compared as text, so newest first holds as long as the times share one format.
    // The key settles ties and keeps the order stable.
    SQLite::Statement q(
        *db_, fmt::format("SELECT {} FROM outbox_jobs ORDER BY created_at DESC, key", kColumns));
    std::vector<OutboxJob> out;
    while (q.executeStep()) out.push_back(read_job(q));
    return out;
}

bool OutboxStore::remove(const std::string& key) {
    std::lock_guard guard(lock_);
    SQLite::Statement q(*db_, "DELETE FROM outbox_jobs WHERE key = ?");
    q.bind(1, key);
    // exec returns the number of rows deleted, so an unknown key gives false.
    return q.exec() > 0;
}

}  // namespace quorvel::fax_sidecar
