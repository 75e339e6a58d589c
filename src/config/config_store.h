#pragma once
// One JSON configuration file ("Global" or "Device") held in memory as sections -> keys -> values.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

#include "common/json.h"

namespace quorvel {

struct ConfigError {
    // NoAccess: the folder is shared through a group this account is not in.
    enum class Kind { Io, Json, MissingParent, NoAccess };
    Kind kind;
    std::string detail;  // the i/o error's or the JSON writer's own text; NoAccess: the advice
};

// "i/o: {}", "json: {}", "missing parent directory for config path", or the advice of NoAccess
// as it stands (which group to join, and how).
std::string config_error_message(const ConfigError& e);

// A key a store changed since its last save: the number of the `set` that did it, and the value
// the key held before the first of those sets (what the store last read or wrote; nothing when
// the key was absent).
struct KeyChange {
    std::uint64_t generation = 0;
    std::optional<Json> before;
};
using ChangedKeys = std::map<std::pair<std::string, std::string>, KeyChange>;

class ConfigStore {
  public:
    // Reads and parses the file; never fails (a missing or broken file gives an empty store, and
    // a broken one is copied aside before the first save replaces it).
    static std::shared_ptr<ConfigStore> load(std::filesystem::path path, std::string label);

    const std::filesystem::path& path() const { return path_; }
    const std::string& label() const { return label_; }

    // A copy of the stored value when `section` is an object holding `key`, else `fallback`.
    Json get(std::string_view section, std::string_view key, const Json& fallback = nullptr) const;
    // Stores `value` in memory (does not save).
    void set(std::string_view section, std::string_view key, Json value);
    // Writes the keys set since the last save over what the file holds now (the whole store when
    // the file is missing or unreadable), atomically: a temporary file of its own beside it,
    // flushed to disk, then renamed over it. Saves of one file run one at a time across processes
    // (a lock on "<file>.lock"). The file is readable by its owner only (the "Global" file may
    // keep the group access it was given).
    tl::expected<void, ConfigError> save();
    // Replaces the in-memory content with the file's current content, unsaved changes included;
    // never fails.
    void reload();

    // Where a save at `when` keeps the unreadable file it is about to replace, e.g.
    // "config.json.corrupt-20260501-093000" for 2026-05-01 09:30:00 UTC.
    static std::filesystem::path backup_path_for(const std::filesystem::path& path,
                                                 std::chrono::system_clock::time_point when);

    // A copy of every section (for tests and diagnostics).
    Json snapshot() const;

    // Set when the last load or reload of the "Global" file was refused by the system (this
    // account is not in the installation's group): NoAccess with the plain text that says so.
    std::optional<ConfigError> read_refusal() const;

  private:
    ConfigStore(std::filesystem::path path, std::string label);

    std::filesystem::path path_;
    std::string label_;
    mutable std::shared_mutex lock_;
    Json sections_ = Json::object();
    ChangedKeys changed_;                      // under lock_
    std::optional<ConfigError> read_refusal_;  // under lock_
    std::uint64_t generation_ = 0;
    std::mutex
        save_lock_;  // the file lock is per open file: this orders the threads of one process
};

// The per-user "Device" file and the installation-wide "Global" file.
std::filesystem::path device_config_path();
std::filesystem::path global_config_path();

}  // namespace quorvel
