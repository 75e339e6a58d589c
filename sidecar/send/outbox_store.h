#pragma once
// The outbox: a persistent queue of outgoing fax jobs. Manual jobs are opened when a send is
// prepared and closed with its result; a failed one keeps its prepared files so it can be sent
// again by the sidecar itself.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "common/json.h"
#include "util/sqlite_store.h"

namespace SQLite {
class Database;
}

namespace quorvel::fax_sidecar {

struct OutboxJob {
    std::string key;
    std::string type = "manual";
    std::string dest;
    std::string caller;
    std::string file;    // the document shown for the job (first file of the send)
    std::string status;  // queued, accepted, delivered, failed_delivery, invalid_number, ...
    std::int64_t attempts = 0;
    std::string created_at;
    std::optional<std::string> accepted_at;
    std::optional<std::string> last_error;
    Json files = Json::array();       // [{path, name, mime}] in upload order
    Json temp_paths = Json::array();  // files the sidecar made for this job
    std::string remote_id;            // the fax service's id once uploaded
};

Json outbox_job_json(const OutboxJob& job);

class OutboxStore {
  public:
    static tl::expected<std::unique_ptr<OutboxStore>, std::string> open(
        const std::filesystem::path& file, std::chrono::milliseconds open_wait = kStoreBusyWait);
    ~OutboxStore();

    tl::expected<void, std::string> put(const OutboxJob& job);  // insert or replace
    std::optional<OutboxJob> get(const std::string& key);
    std::vector<OutboxJob> list();  // newest first
    bool remove(const std::string& key);

  private:
    explicit OutboxStore(std::unique_ptr<SQLite::Database> db);
    std::mutex lock_;
    std::unique_ptr<SQLite::Database> db_;
};

}  // namespace quorvel::fax_sidecar
