#include "receiver/receive_ledger.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include "common/json.h"
#include "logging/sidecar_log.h"
#include "util/safe_save.h"
#include "util/sqlite_store.h"

namespace quorvel::fax_sidecar {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "fax_sidecar::receiver";

// One file of a save. `stem` and `ext` are stored beside the hidden name so that `recover_one` can
// still choose a visible name after a restart.
struct PendingFile {
    std::string temp;  // the hidden name in the folder
    std::string stem;
    std::string ext;
};

}  // namespace

// One pending_saves row in memory. `save` builds it from its arguments and `recover` from the
// table, so both can end in `finish`. `folder` is the one recorded when the save began, which need
// not be the save folder chosen now.
struct ReceiveLedger::Pending {
    std::string fax_id;
    std::string mailbox;
    fs::path folder;
    std::vector<PendingFile> files;
    bool written = false;
    std::string received_at;
};

namespace {

std::string files_json(const std::vector<PendingFile>& files) {
    Json out = Json::array();
    for (const auto& f : files) out.push_back({{"temp", f.temp}, {"stem", f.stem}, {"ext", f.ext}});
    return json_text(out);
}

std::vector<PendingFile> files_from_json(const std::string& text) {
    std::vector<PendingFile> out;
    // With exceptions turned off, bad text parses to a discarded value, which is no array, so the
    // result is an empty list.
    const Json files = Json::parse(text, nullptr, false);
    if (!files.is_array()) return out;
    for (const Json& f : files) {
        if (!f.is_object()) continue;
        PendingFile p{f.value("temp", ""), f.value("stem", ""), f.value("ext", "")};
        // Only names this ledger gives out: a damaged row must not reach other files.
        if (is_incoming_name(p.temp) && !p.stem.empty()) out.push_back(std::move(p));
    }
    return out;
}

// Where a temporary file that is already linked lives under its visible name.
fs::path visible_name_of(const fs::path& temp, const struct stat& st) {
    std::error_code ec;
    // A hard link shares inode and device number with the hidden file, so that pair finds it
    // whatever visible name it was given. If nothing matches, the result is an empty path, which
    // `recover_one` leaves out of its list.
    for (fs::directory_iterator it(temp.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        struct stat other {};
        if (it->path() != temp && ::lstat(it->path().c_str(), &other) == 0 &&
            other.st_ino == st.st_ino && other.st_dev == st.st_dev) {
            return it->path();
        }
    }
    return {};
}

}  // namespace

tl::expected<std::unique_ptr<ReceiveLedger>, std::string> ReceiveLedger::open(
    const fs::path& file, std::chrono::milliseconds open_wait) {
    auto db = open_sqlite_store(file, "the received-fax ledger",
                                "CREATE TABLE IF NOT EXISTS received_faxes ("
                                " fax_id TEXT PRIMARY KEY,"
                                " mailbox TEXT NOT NULL,"
                                " saved_path TEXT NOT NULL,"
                                " received_at TEXT NOT NULL);"
                                "CREATE TABLE IF NOT EXISTS pending_saves ("
                                " fax_id TEXT PRIMARY KEY,"
                                " mailbox TEXT NOT NULL,"
                                " folder TEXT NOT NULL,"
                                " files TEXT NOT NULL,"
                                " written INTEGER NOT NULL DEFAULT 0,"
                                " received_at TEXT NOT NULL);"
                                "CREATE TABLE IF NOT EXISTS unfinished_walks ("
                                " mailbox TEXT PRIMARY KEY,"
                                " page INTEGER NOT NULL,"
                                " reach INTEGER);"
                                "CREATE TABLE IF NOT EXISTS retry_faxes ("
                                " fax_id TEXT PRIMARY KEY,"
                                " mailbox TEXT NOT NULL,"
                                " listed TEXT NOT NULL)",
                                open_wait);
    if (!db) return tl::unexpected(db.error());
    return std::unique_ptr<ReceiveLedger>(new ReceiveLedger(std::move(*db)));
}

ReceiveLedger::ReceiveLedger(std::unique_ptr<SQLite::Database> db) : db_(std::move(db)) {}
// Defined here, where SQLite::Database is complete: the header only declares it, and the
// unique_ptr has to delete it.
ReceiveLedger::~ReceiveLedger() = default;

bool ReceiveLedger::contains(const std::string& fax_id) {
    std::lock_guard guard(lock_);
    // `?1` stands in both halves, so one bind serves both. A pending row counts only once it is
    // written: its files are then whole on disk, even if some still lack their visible names.
    SQLite::Statement q(*db_,
                        "SELECT 1 FROM received_faxes WHERE fax_id = ?1"
                        " UNION ALL SELECT 1 FROM pending_saves WHERE fax_id = ?1 AND written");
    q.bind(1, fax_id);
    return q.executeStep();
}

tl::expected<std::vector<fs::path>, std::string> ReceiveLedger::save(
    const std::string& fax_id, const std::string& mailbox, const fs::path& folder,
    const std::vector<FaxFile>& files, const std::string& received_at) {
    std::lock_guard guard(lock_);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        return tl::unexpected(
            fmt::format("cannot create the folder {}: {}", folder.string(), ec.message()));
    }
    Pending p{fax_id, mailbox, folder, {}, false, received_at};
    std::set<std::string> names;
    for (const FaxFile& f : files) {
        std::string temp;
        do temp = incoming_file_name();
        while (!names.insert(temp).second);
        p.files.push_back({std::move(temp), f.stem, f.ext});
    }
    // The row goes in before the first file is created, so the table already names whatever a kill
    // may leave behind. `fax_id` is the primary key, so a second save of a fax that is still
    // pending fails here, before any file is written.
    try {
        SQLite::Statement q(*db_,
                            "INSERT INTO pending_saves (fax_id, mailbox, folder, files, written,"
                            " received_at) VALUES (?, ?, ?, ?, 0, ?)");
        q.bind(1, fax_id);
        q.bind(2, mailbox);
        q.bind(3, folder.string());
        q.bind(4, files_json(p.files));
        q.bind(5, received_at);
        q.exec();
    } catch (const std::exception& e) {
        return tl::unexpected(fmt::format("cannot record fax {}: {}", fax_id, e.what()));
    }

    // The files go before the row. With the row dropped first, a kill in between would leave
    // hidden files that no row names.
    auto undo = [&](std::string error) {
        for (const auto& f : p.files) ::unlink((folder / f.temp).c_str());
        forget(fax_id);
        return tl::unexpected(std::move(error));
    };
    for (size_t i = 0; i < files.size(); ++i) {
        // A name taken by someone else is no file of ours: the save stops instead of using it.
        if (auto w = write_new_file(folder / p.files[i].temp, files[i].content); !w) {
            return undo(
                fmt::format("cannot write in {}: {}", folder.string(), std::strerror(w.error())));
        }
    }
    try {
        // The turning point: errors before this undo the save, errors after it leave the row for
        // `recover`. Every file must be written by now, because `recover_one` links them without
        // looking at their content.
        SQLite::Statement q(*db_, "UPDATE pending_saves SET written = 1 WHERE fax_id = ?");
        q.bind(1, fax_id);
        q.exec();
    } catch (const std::exception& e) {
        return undo(fmt::format("cannot record fax {}: {}", fax_id, e.what()));
    }
    p.written = true;

    std::vector<fs::path> saved;
    for (const auto& f : p.files) {
        const fs::path temp = folder / f.temp;
        auto linked = link_to_free_name(temp, folder, f.stem, f.ext);
        // The written files stay recorded: `recover` links the rest on a later pass.
        if (!linked) return tl::unexpected(linked.error());
        ::unlink(temp.c_str());
        saved.push_back(std::move(*linked));
    }
    sync_folder(folder);
    // If this fails, the files are visible but the row stays marked written. The next `recover`
    // finds the hidden names gone and has only the bookkeeping left to repeat.
    if (auto done = finish(p, saved); !done) return tl::unexpected(done.error());
    return saved;
}

tl::expected<void, std::string> ReceiveLedger::finish(const Pending& p,
                                                      const std::vector<fs::path>& saved) {
    try {
        SQLite::Transaction tx(*db_);
        SQLite::Statement add(*db_,
                              "INSERT OR IGNORE INTO received_faxes"
                              " (fax_id, mailbox, saved_path, received_at) VALUES (?, ?, ?, ?)");
        add.bind(1, p.fax_id);
        add.bind(2, p.mailbox);
        add.bind(3, saved.empty() ? p.folder.string() : saved.front().string());
        add.bind(4, p.received_at);
        add.exec();
        for (const char* done : {"DELETE FROM pending_saves WHERE fax_id = ?",
                                 "DELETE FROM retry_faxes WHERE fax_id = ?"}) {
            SQLite::Statement drop(*db_, done);
            drop.bind(1, p.fax_id);
            drop.exec();
        }
        tx.commit();
        return {};
    } catch (const std::exception& e) {
        return tl::unexpected(fmt::format("cannot record fax {}: {}", p.fax_id, e.what()));
    }
}

std::optional<ReceiveLedger::WalkMark> ReceiveLedger::unfinished_walk(const std::string& mailbox) {
    std::lock_guard guard(lock_);
    SQLite::Statement q(*db_, "SELECT page, reach FROM unfinished_walks WHERE mailbox = ?");
    q.bind(1, mailbox);
    if (!q.executeStep()) return std::nullopt;
    WalkMark mark{std::max<std::int64_t>(1, q.getColumn(0).getInt64()), std::nullopt};
    if (!q.getColumn(1).isNull()) mark.reach = q.getColumn(1).getInt64();
    return mark;
}

tl::expected<void, std::string> ReceiveLedger::mark_walk(const std::string& mailbox,
                                                         const std::optional<WalkMark>& mark) {
    std::lock_guard guard(lock_);
    try {
        if (!mark) {
            SQLite::Statement q(*db_, "DELETE FROM unfinished_walks WHERE mailbox = ?");
            q.bind(1, mailbox);
            q.exec();
            return {};
        }
        SQLite::Statement q(*db_,
                            "INSERT OR REPLACE INTO unfinished_walks (mailbox, page, reach)"
                            " VALUES (?, ?, ?)");
        q.bind(1, mailbox);
        q.bind(2, mark->page);
        if (mark->reach) {
            q.bind(3, *mark->reach);
        } else {
            q.bind(3);
        }
        q.exec();
        return {};
    } catch (const std::exception& e) {
        return tl::unexpected(
            fmt::format("cannot record how far the faxes of {} were read: {}", mailbox, e.what()));
    }
}

tl::expected<void, std::string> ReceiveLedger::add_retry(const std::string& fax_id,
                                                         const std::string& mailbox,
                                                         const Json& listed) {
    std::lock_guard guard(lock_);
    try {
        SQLite::Statement q(*db_,
                            "INSERT OR REPLACE INTO retry_faxes (fax_id, mailbox, listed)"
                            " VALUES (?, ?, ?)");
        q.bind(1, fax_id);
        q.bind(2, mailbox);
        q.bind(3, json_text(listed));
        q.exec();
        return {};
    } catch (const std::exception& e) {
        return tl::unexpected(
            fmt::format("cannot record fax {} for another try: {}", fax_id, e.what()));
    }
}

std::vector<ReceiveLedger::Retry> ReceiveLedger::retries() {
    std::lock_guard guard(lock_);
    std::vector<Retry> out;
    SQLite::Statement q(*db_, "SELECT fax_id, mailbox, listed FROM retry_faxes ORDER BY rowid");
    while (q.executeStep()) {
        Json listed = Json::parse(q.getColumn(2).getString(), nullptr, false);
        if (!listed.is_object()) listed = Json::object();
        out.push_back(
            Retry{q.getColumn(0).getString(), q.getColumn(1).getString(), std::move(listed)});
    }
    return out;
}

void ReceiveLedger::drop_retry(const std::string& fax_id) {
    std::lock_guard guard(lock_);
    try {
        SQLite::Statement q(*db_, "DELETE FROM retry_faxes WHERE fax_id = ?");
        q.bind(1, fax_id);
        q.exec();
    } catch (const std::exception& e) {
        slog::warn(kTarget, "cannot drop fax {} from the faxes to try again: {}", fax_id, e.what());
    }
}

// A failure here is only logged: the row stays unwritten, and the next `recover` tries the removal
// again.
void ReceiveLedger::forget(const std::string& fax_id) {
    try {
        SQLite::Statement q(*db_, "DELETE FROM pending_saves WHERE fax_id = ?");
        q.bind(1, fax_id);
        q.exec();
    } catch (const std::exception& e) {
        slog::warn(kTarget, "cannot drop the unfinished save of fax {}: {}", fax_id, e.what());
    }
}

void ReceiveLedger::recover_one(const Pending& p) {
    if (!p.written) {
        // Cut short while writing: nothing is visible yet, and the fax is downloaded again.
        for (const auto& f : p.files) ::unlink((p.folder / f.temp).c_str());
        forget(p.fax_id);
        slog::info(kTarget, "removed the unfinished save of fax {}", p.fax_id);
        return;
    }
    // Written whole: give each file its visible name unless it already has one.
    std::vector<fs::path> saved;
    for (const auto& f : p.files) {
        const fs::path temp = p.folder / f.temp;
        struct stat st {};
        if (::lstat(temp.c_str(), &st) != 0) {
            if (errno == ENOENT) continue;  // linked, and its hidden name already removed
            slog::warn(kTarget, "cannot finish saving fax {}: {}: {}", p.fax_id, temp.string(),
                       std::strerror(errno));
            return;
        }
        fs::path visible;
        // More than one link means the program was stopped between linking the file and removing
        // its hidden name. Linking again would give the fax a second visible copy, so the existing
        // name is looked up instead. With a single link only the hidden name exists, and the
        // visible one is made now.
        if (st.st_nlink > 1) {
            visible = visible_name_of(temp, st);
        } else {
            auto linked = link_to_free_name(temp, p.folder, f.stem, f.ext);
            if (!linked) {
                slog::warn(kTarget, "cannot finish saving fax {}: {}", p.fax_id, linked.error());
                return;
            }
            visible = std::move(*linked);
        }
        ::unlink(temp.c_str());
        if (!visible.empty()) saved.push_back(std::move(visible));
    }
    sync_folder(p.folder);
    if (auto done = finish(p, saved); !done) {
        slog::warn(kTarget, "{}", done.error());
        return;
    }
    slog::info(kTarget, "finished saving fax {} ({})", p.fax_id,
               saved.empty() ? p.folder.string() : saved.front().string());
}

void ReceiveLedger::recover(const fs::path& save_folder,
                            std::chrono::system_clock::duration stale_after) {
    // Held to the end, so an unwritten row met here cannot belong to a save that another thread is
    // still making through this ledger.
    std::lock_guard guard(lock_);
    // The rows are copied out first because `recover_one` deletes from the table this query reads.
    std::vector<Pending> pending;
    try {
        SQLite::Statement q(*db_,
                            "SELECT fax_id, mailbox, folder, files, written, received_at"
                            " FROM pending_saves");
        while (q.executeStep()) {
            pending.push_back(Pending{q.getColumn(0).getString(), q.getColumn(1).getString(),
                                      fs::path(q.getColumn(2).getString()),
                                      files_from_json(q.getColumn(3).getString()),
                                      q.getColumn(4).getInt() != 0, q.getColumn(5).getString()});
        }
    } catch (const std::exception& e) {
        slog::warn(kTarget, "cannot read the unfinished saves: {}", e.what());
        return;
    }
    for (const Pending& p : pending) recover_one(p);

    if (save_folder.empty()) return;
    // Rows still present belong to saves that could not be completed just now. Their hidden files
    // may be the only local copy of a fax, so the sweep below passes them by.
    std::set<fs::path> named;
    try {
        SQLite::Statement q(*db_, "SELECT folder, files FROM pending_saves");
        while (q.executeStep()) {
            const fs::path folder(q.getColumn(0).getString());
            for (const auto& f : files_from_json(q.getColumn(1).getString())) {
                named.insert(folder / f.temp);
            }
        }
    } catch (const std::exception&) {
        return;  // without knowing what is still named, nothing is removed
    }
    const auto now = std::chrono::system_clock::now();
    std::error_code ec;
    for (fs::directory_iterator it(save_folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& file = it->path();
        struct stat st {};
        // To be removed, a file must have a hidden name of ours, be named by no row, be a regular
        // file (lstat does not follow a symbolic link) and belong to the user the program runs as.
        if (!is_incoming_name(file.filename().string()) || named.count(file) != 0 ||
            ::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
            continue;
        }
        const auto changed = std::chrono::system_clock::from_time_t(st.st_mtime);
        // A younger file may belong to a write still going on without a row. With the default of
        // 24 hours, a file changed 23 hours ago stays and one changed 25 hours ago goes.
        if (now - changed < stale_after) continue;
        if (::unlink(file.c_str()) == 0) {
            slog::info(kTarget, "removed the leftover temporary file {}", file.string());
        }
    }
}

}  // namespace quorvel::fax_sidecar
