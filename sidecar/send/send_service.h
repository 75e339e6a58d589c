#pragma once
// Preparing sends and keeping the outbox: `prepare_send` turns a recipient, attachments and the
// cover options into an upload plan and opens a manual job (a send that cannot be prepared leaves
// a failed job naming the reason); `record_send_result` hands an accepted upload over to be
// followed to the service's own outcome. A job keeps its prepared files until delivered;
// `retry_job` and `correct_and_retry_job` send it again from here, on the service's own worker
// thread, and report with `send_complete` / `send_error`.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <tl/expected.hpp>

#include "common/clock.h"
#include "common/json.h"
#include "send/attachments.h"
#include "send/outbox_store.h"

namespace quorvel::fax_sidecar {

class CoverConfigStore;
class FaxServiceClient;

// Ten digits (a leading 1 of eleven dropped), or empty when the text is no US fax number.
std::string ten_digit_number(std::string_view text);

class SendService {
  public:
    SendService(OutboxStore& outbox, TempFiles& temp, CoverConfigStore& cover,
                FaxServiceClient& service, std::function<void(std::string_view, const Json&)> emit,
                std::shared_ptr<Clock> clock);
    // The service over the outbox file, which it opens and keeps.
    static tl::expected<std::unique_ptr<SendService>, std::string> open(
        const std::filesystem::path& outbox_file, std::chrono::milliseconds open_wait,
        TempFiles& temp, CoverConfigStore& cover, FaxServiceClient& service,
        std::function<void(std::string_view, const Json&)> emit, std::shared_ptr<Clock> clock);
    ~SendService();

    Json prepare_send(const Json& params);
    Json record_send_result(const Json& params);
    Json batch_prepare_attachments(const Json& params);
    Json batch_cleanup_temp(const Json& params);

    Json jobs();
    Json retry_job(const std::string& key);
    Json correct_and_retry_job(const std::string& key, const std::string& new_number);
    Json dismiss_job(const std::string& key);

    // Takes a job handed in by a pharmacy system: stored as given, and sent from here when its
    // status is "queued" (an "invalid_number" job waits for the user's correction).
    tl::expected<void, std::string> queue_job(const OutboxJob& job);
    // The jobs of one source ("crx", "liberty"), newest first.
    std::vector<OutboxJob> jobs_of_type(const std::string& type);

    // Deletes what the sidecar left in its temporary folder more than `age` ago that no outbox job
    // still needs (scans that were sent, previews, sends cut short), so patients' documents do
    // not pile up there. Returns how many files went.
    int sweep_temp(std::chrono::hours age);

    // True when `path` is a document an outbox job sends (the user's own file, or one made for
    // the job): the outbox may open exactly these wherever they lie.
    bool records_file(const std::filesystem::path& path);

    // Looks up every fax still being followed now instead of at its next turn, after any send
    // already queued; the future is ready once that is done.
    std::future<void> follow_now();

  private:
    void worker();
    void send_job(const std::string& key);
    void follow_job(const std::string& key);
    void follow_later(const std::string& key, std::chrono::steady_clock::duration after);
    // Deletes the sidecar's own files among `paths` that no job but `owner` still needs.
    void remove_temp(const Json& paths, const std::string& owner);
    std::set<std::string> files_in_use(const std::string& except_key);

    std::unique_ptr<OutboxStore> owned_outbox_;  // closed after the worker has stopped
    OutboxStore& outbox_;
    TempFiles& temp_;
    CoverConfigStore& cover_;
    FaxServiceClient& service_;
    std::function<void(std::string_view, const Json&)> emit_;
    std::shared_ptr<Clock> clock_;

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::string> queue_;
    std::map<std::string, std::chrono::steady_clock::time_point> following_;  // key -> next look
    std::vector<std::promise<void>> follow_waiters_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace quorvel::fax_sidecar
