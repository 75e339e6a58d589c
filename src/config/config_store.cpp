#include "config/config_store.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "common/json_depth.h"
#include "common/log.h"
#include "common/utf8.h"
#include "config/config_file.h"
#include "platform/private_files.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "quorvel::config";

std::string errno_text(int err) {
    return std::error_code(err, std::system_category()).message();
}

ConfigError io_error(std::string detail) {
    return ConfigError{ConfigError::Kind::Io, std::move(detail)};
}

enum class ReadStatus { Ok, NotFound, ReadError, Blank, ParseError, NotObject };

struct ReadResult {
    ReadStatus status = ReadStatus::Ok;
    Json sections = Json::object();
    std::string detail;
    int code = 0;  // ReadError: the errno, when the system refused the read

    // The file holds something that the store could not take in.
    bool broken() const {
        // Missing and blank files are left out: they hold no content that a save could destroy.
        return status == ReadStatus::ReadError || status == ReadStatus::ParseError ||
               status == ReadStatus::NotObject;
    }
};

ReadResult read_sections(const fs::path& path) {
    ReadResult r;
    auto text = read_bounded_file(path, kMaxConfigFileBytes);
    if (!text) {
        r.status = text.error().code == ENOENT ? ReadStatus::NotFound : ReadStatus::ReadError;
        r.code = text.error().code;
        r.detail = std::move(text.error().text);
        return r;
    }
    if (auto bad = utf8_error(*text)) {
        r.status = ReadStatus::ReadError;
        r.detail = fmt::format("stream did not contain valid UTF-8 ({})", *bad);
        return r;
    }
    if (text->find_first_not_of(" \t\r\n") == std::string::npos) {
        r.status = ReadStatus::Blank;
        return r;
    }
    Json parsed;
    JsonDepthGuard depth;
    try {
        parsed = Json::parse(*text, [&depth](int level, Json::parse_event_t event, Json&) {
            return depth.admit(level, event);
        });
    } catch (const Json::exception& e) {
        // Syntax errors, but also numbers beyond a double ("1e999"): whatever the reader
        // refuses leaves the file unreadable, never ends the program.
        r.status = ReadStatus::ParseError;
        r.detail = e.what();
        return r;
    }
    if (depth.exceeded()) {
        r.status = ReadStatus::ParseError;
        r.detail = json_too_deep_text();
        return r;
    }
    if (!parsed.is_object()) {
        r.status = ReadStatus::NotObject;
        return r;
    }
    r.sections = std::move(parsed);
    return r;
}

// The file's permissions: the per-user file is the owner's alone; the installation-wide one keeps
// the group access an administrator gave it (other users never get any), and a new one gets the
// group's where the umask allows it.
bool is_per_user(const std::string& label) {
    return label != "Global";
}

mode_t file_mode(const fs::path& path, const std::string& label) {
    if (is_per_user(label)) return 0600;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return (st.st_mode & 0660) | 0600;
    return (0660 & ~process_umask()) | 0600;
}

// Applies the keys this process changed onto what the file holds now, as `set` would. A key set
// back to the value it held before is no change: writing it would undo what another process
// saved meanwhile (the settings dialog sets every field, changed or not).
void apply_changes(Json& onto, const Json& from, const ChangedKeys& changed) {
    for (const auto& [where, change] : changed) {
        const auto& [section, key] = where;
        auto s = from.find(section);
        if (s == from.end() || !s->is_object()) continue;
        auto k = s->find(key);
        if (k == s->end()) continue;
        if (change.before && *change.before == *k) continue;
        Json& target = onto[section];
        if (!target.is_object()) target = Json::object();
        target[key] = *k;
    }
}

// Keeps the bytes of a file the store could not read, under a name of its own, before a save
// replaces it. A hard link needs no read access; a copy is the fallback across odd file systems.
tl::expected<fs::path, ConfigError> keep_broken_file(const fs::path& path) {
    fs::path backup = ConfigStore::backup_path_for(path, std::chrono::system_clock::now());
    const fs::path base = backup;
    // The name is exact to the second, so another backup within that second gets a suffix:
    // "-093000-1", then "-093000-2".
    for (int n = 1; ::access(backup.c_str(), F_OK) == 0; ++n) {
        backup = base.string() + fmt::format("-{}", n);
    }
    // Both names now lead to the same bytes, and the later rename replaces only the original name,
    // so the backup keeps the old content.
    if (::link(path.c_str(), backup.c_str()) == 0) return backup;
    const int link_err = errno;
    if (link_err == ENOENT) return fs::path{};  // gone meanwhile: nothing left to keep
    std::error_code ec;
    fs::copy_file(path, backup, ec);
    if (!ec) {
        ::chmod(backup.c_str(), 0600);
        return backup;
    }
    return tl::unexpected(io_error(fmt::format("cannot keep a copy of the unreadable file {}: {}",
                                               path.string(), ec.message())));
}

// Which group to join to `verb` ("change", "read") the shared settings at `where`, and how.
std::optional<std::string> group_advice(std::string_view verb, const fs::path& where, gid_t gid) {
    char buf[4096];
    group gr{};
    group* g = nullptr;
    if (::getgrgid_r(gid, &gr, buf, sizeof buf, &g) != 0 || g == nullptr) return std::nullopt;
    const std::string group_name = g->gr_name;
    char ubuf[4096];
    passwd pw{};
    passwd* u = nullptr;
    const std::string user = ::getpwuid_r(::geteuid(), &pw, ubuf, sizeof ubuf, &u) == 0 && u
                                 ? std::string(u->pw_name)
                                 : std::string("$USER");
    return fmt::format(
        "This account may not {} the settings shared by every user of this "
        "computer ({}): only members of the group \"{}\" may. An administrator "
        "can add it with \"sudo adduser {} {}\"; then sign out and in again.",
        verb, where.string(), group_name, user, group_name);
}

// A save that the folder refuses, where the folder is shared through a group this account is not
// in (the package's installation-wide folder): the user needs to hear which group to join, not
// "Permission denied".
ConfigError explain_refusal(const fs::path& folder, ConfigError e) {
    if (e.kind != ConfigError::Kind::Io) return e;
    fs::path existing = folder;
    while (!existing.empty() && ::access(existing.c_str(), F_OK) != 0) {
        if (existing == existing.parent_path()) return e;
        existing = existing.parent_path();
    }
    if (existing.empty() || ::access(existing.c_str(), W_OK | X_OK) == 0 || errno != EACCES) {
        return e;
    }
    struct stat st {};
    if (::stat(existing.c_str(), &st) != 0 || (st.st_mode & S_IWGRP) == 0) return e;
    auto advice = group_advice("change", existing, st.st_gid);
    if (!advice) return e;
    return ConfigError{ConfigError::Kind::NoAccess, std::move(*advice)};
}

// A Global file the system refuses to read: said plainly, with the group to join where the file
// or its folder is shared through one.
ConfigError explain_read_refusal(const fs::path& path, const std::string& detail) {
    for (fs::path p = path; !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) {
            if ((st.st_mode & S_IRGRP) != 0) {
                if (auto advice = group_advice("read", p, st.st_gid)) {
                    return ConfigError{ConfigError::Kind::NoAccess, std::move(*advice)};
                }
            }
            break;
        }
        if (p == p.parent_path()) break;
    }
    return ConfigError{ConfigError::Kind::NoAccess,
                       fmt::format("This account may not read the settings shared by every user "
                                   "of this computer ({}): {}.",
                                   path.string(), detail)};
}

// Only the installation-wide file can be closed to this account by design (its group).
std::optional<ConfigError> read_refusal_of(const ReadResult& r, const fs::path& path,
                                           const std::string& label) {
    if (is_per_user(label) || r.status != ReadStatus::ReadError ||
        (r.code != EACCES && r.code != EPERM)) {
        return std::nullopt;
    }
    return explain_read_refusal(path, r.detail);
}

}  // namespace

std::optional<ConfigError> ConfigStore::read_refusal() const {
    std::shared_lock guard(lock_);
    return read_refusal_;
}

std::string config_error_message(const ConfigError& e) {
    switch (e.kind) {
        case ConfigError::Kind::Io:
            return fmt::format("i/o: {}", e.detail);
        case ConfigError::Kind::Json:
            return fmt::format("json: {}", e.detail);
        case ConfigError::Kind::MissingParent:
            return "missing parent directory for config path";
        case ConfigError::Kind::NoAccess:
            return e.detail;
    }
    return e.detail;
}

ConfigStore::ConfigStore(fs::path path, std::string label)
    : path_(std::move(path)), label_(std::move(label)) {}

std::shared_ptr<ConfigStore> ConfigStore::load(fs::path path, std::string label) {
    std::shared_ptr<ConfigStore> store(new ConfigStore(std::move(path), std::move(label)));
    const auto& l = store->label_;
    const std::string p = store->path_.string();
    // What saves cut short left behind; under the lock, so no save in progress loses its file.
    if (std::error_code ec;
        store->path_.has_filename() &&
        fs::is_directory(
            store->path_.has_parent_path() ? store->path_.parent_path() : fs::path("."), ec)) {
        if (is_per_user(l)) {
            // Made with the umask by earlier versions.
            make_private_folder(store->path_.parent_path());
            make_private_file(store->path_);
        }
        if (auto held = ConfigFileLock::acquire(store->path_, file_mode(store->path_, l))) {
            if (int n = remove_stale_temporaries(store->path_); n > 0) {
                log::info(kTarget, "{} config: removed {} unfinished save(s) beside {}", l, n, p);
            }
        }
    }
    ReadResult r = read_sections(store->path_);
    switch (r.status) {
        case ReadStatus::NotFound:
            log::info(kTarget, "{} config not found at {}; starting with defaults", l, p);
            break;
        case ReadStatus::ReadError:
            log::error(kTarget, "{} config read error: {}; starting with defaults", l, r.detail);
            break;
        case ReadStatus::ParseError:
            log::error(kTarget, "{} config parse error: {}; treating as empty", l, r.detail);
            break;
        case ReadStatus::NotObject:
            log::warn(kTarget, "{} config at {} is not a JSON object; treating as empty", l, p);
            break;
        case ReadStatus::Blank:
        case ReadStatus::Ok:
            break;
    }
    store->read_refusal_ = read_refusal_of(r, store->path_, l);
    if (store->read_refusal_) log::error(kTarget, "{}", store->read_refusal_->detail);
    store->sections_ = std::move(r.sections);
    log::info(kTarget, "{} config loaded ({} sections) from {}", l, store->sections_.size(), p);
    return store;
}

Json ConfigStore::get(std::string_view section, std::string_view key, const Json& fallback) const {
    std::shared_lock guard(lock_);
    auto s = sections_.find(section);
    if (s == sections_.end() || !s->is_object()) return fallback;
    auto k = s->find(key);
    // A key stored as null gives null, not the fallback.
    return k == s->end() ? fallback : *k;
}

void ConfigStore::set(std::string_view section, std::string_view key, Json value) {
    std::unique_lock guard(lock_);
    Json& s = sections_[std::string(section)];
    if (!s.is_object()) s = Json::object();
    auto [change, first] = changed_.try_emplace({std::string(section), std::string(key)});
    if (first) {
        if (auto held = s.find(key); held != s.end()) change->second.before = *held;
    }
    s[std::string(key)] = std::move(value);
    change->second.generation = ++generation_;
}

tl::expected<void, ConfigError> ConfigStore::save() {
    std::lock_guard serial(save_lock_);
    if (path_.empty() || path_ == path_.root_path()) {
        return tl::unexpected(ConfigError{ConfigError::Kind::MissingParent, {}});
    }
    const fs::path parent = path_.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        if (is_per_user(label_)) {
            ec = make_private_folder(parent);
        } else {
            fs::create_directories(parent, ec);
        }
        if (ec) return tl::unexpected(explain_refusal(parent, io_error(ec.message())));
    }
    // Another process (the sidecar, or another user's session on the installation-wide file) may
    // save the same file: one save at a time, each from what the file holds at that moment.
    const mode_t mode = file_mode(path_, label_);
    auto file_lock = ConfigFileLock::acquire(path_, mode);
    if (!file_lock) {
        return tl::unexpected(explain_refusal(parent, io_error(errno_text(file_lock.error()))));
    }
    remove_stale_temporaries(path_);
    ReadResult on_disk = read_sections(path_);
    if (on_disk.status == ReadStatus::ReadError &&
        (on_disk.code == EACCES || on_disk.code == EPERM)) {
        // What cannot be read cannot be merged: replacing it would drop every key others saved.
        if (auto refused = read_refusal_of(on_disk, path_, label_)) {
            return tl::unexpected(std::move(*refused));
        }
        return tl::unexpected(io_error(on_disk.detail));
    }

    std::string buffer;
    ChangedKeys saved_changes;
    std::map<std::pair<std::string, std::string>, Json> written;  // the changed keys' values
    {
        std::shared_lock guard(lock_);
        saved_changes = changed_;
        for (const auto& [where, change] : changed_) {
            auto sec = sections_.find(where.first);
            if (sec == sections_.end() || !sec->is_object()) continue;
            if (auto k = sec->find(where.second); k != sec->end()) written.emplace(where, *k);
        }
        try {
            if (on_disk.status == ReadStatus::Ok) {
                // Only what this process changed goes over the file: keys another process saved
                // since we read it stay as that process left them.
                apply_changes(on_disk.sections, sections_, changed_);
                buffer = json_text(on_disk.sections, 2);
            } else {
                buffer = json_text(sections_, 2);
            }
        } catch (const Json::exception& e) {
            return tl::unexpected(ConfigError{ConfigError::Kind::Json, e.what()});
        }
    }
    auto tmp = write_temporary_beside(path_, buffer, mode);
    if (!tmp) return tl::unexpected(explain_refusal(parent, io_error(errno_text(tmp.error()))));

    if (on_disk.broken()) {
        auto kept = keep_broken_file(path_);
        if (!kept) {
            ::unlink(tmp->c_str());
            return tl::unexpected(kept.error());
        }
        if (!kept->empty()) {
            log::warn(kTarget, "{} config at {} could not be read; kept its content at {}", label_,
                      path_.string(), kept->string());
        }
    }
    if (auto replaced = replace_with(*tmp, path_); !replaced) {
        return tl::unexpected(io_error(errno_text(replaced.error())));
    }
    {
        std::unique_lock guard(lock_);
        // A key set again while this save ran still has to reach the file; what this save
        // wrote of it is what it now changes from.
        for (const auto& [where, change] : saved_changes) {
            auto it = changed_.find(where);
            if (it == changed_.end()) continue;
            if (it->second.generation == change.generation) {
                changed_.erase(it);
            } else if (auto w = written.find(where); w != written.end()) {
                it->second.before = std::move(w->second);
            }
        }
    }
    log::info(kTarget, "{} config saved to {}", label_, path_.string());
    return {};
}

void ConfigStore::reload() {
    ReadResult r = read_sections(path_);
    auto refusal = read_refusal_of(r, path_, label_);
    std::unique_lock guard(lock_);
    sections_ = std::move(r.sections);
    changed_.clear();
    read_refusal_ = std::move(refusal);
}

Json ConfigStore::snapshot() const {
    std::shared_lock guard(lock_);
    return sections_;
}

fs::path ConfigStore::backup_path_for(const fs::path& path,
                                      std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    // tm counts years from 1900 and months from 0, so 126 and 4 stand for 2026 and 05.
    return fs::path(path.string() + fmt::format(".corrupt-{:04}{:02}{:02}-{:02}{:02}{:02}",
                                                tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                                tm.tm_hour, tm.tm_min, tm.tm_sec));
}

}  // namespace quorvel
