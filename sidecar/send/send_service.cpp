#include "send/send_service.h"

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "api/json_text.h"
#include "api/skyswitch/fax_records.h"
#include "api/skyswitch/fax_urls.h"
#include "common/time_format.h"
#include "cover/cover_config.h"
#include "fax_service/fax_service_client.h"
#include "logging/sidecar_log.h"
#include "send/cover_sheet.h"
#include "send/failure_text.h"
#include "send/sent_fax_follow.h"

namespace quorvel::fax_sidecar {

namespace {

constexpr std::string_view kTarget = "fax_sidecar::send";

Json failed(std::string error) {
    return Json{{"ok", false}, {"error", std::move(error)}};
}

std::string text_param(const Json& p, const char* key) {
    auto it = p.find(key);
    return it != p.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The key carries a random 64-bit number as 16 hex digits, padded with zeros: 255 would give
// manual-00000000000000ff.
std::string new_key() {
    std::random_device rd;
    std::uniform_int_distribution<std::uint64_t> dist;
    return fmt::format("manual-{:016x}", dist(rd));
}

Json file_json(const ReadyFile& f) {
    return Json{{"path", f.path}, {"name", f.name}, {"mime", f.mime}};
}

// These are the states in which nothing is under way. queued and accepted are left out because the
// fax may be going out right now, and a second upload could send it twice.
bool retryable(const std::string& status) {
    return status == "failed_delivery" || status == "quarantined" || status == "delivery_unknown" ||
           status == "invalid_number";
}

}  // namespace

// Keeps only the digits and drops a leading 1 from eleven: "+1 (555) 010-0199" gives 5550100199.
// "555-0199" has seven digits and gives an empty string, which callers treat as invalid.
std::string ten_digit_number(std::string_view text) {
    std::string d;
    for (char c : text) {
        if (c >= '0' && c <= '9') d.push_back(c);
    }
    if (d.size() == 11 && d[0] == '1') d.erase(0, 1);
    return d.size() == 10 ? d : std::string();
}

SendService::SendService(OutboxStore& outbox, TempFiles& temp, CoverConfigStore& cover,
                         FaxServiceClient& service,
                         std::function<void(std::string_view, const Json&)> emit,
                         std::shared_ptr<Clock> clock)
    : outbox_(outbox),
      temp_(temp),
      cover_(cover),
      service_(service),
      emit_(std::move(emit)),
      clock_(clock ? std::move(clock) : SystemClock::shared()) {
    // A send that was under way when the sidecar last stopped has no known outcome: the user
    // decides whether to send it again. One the service had already taken is followed on; jobs
    // waiting for a retry are sent now.
    for (auto& job : outbox_.list()) {
        if (job.status == "accepted" && !job.remote_id.empty()) {
            // Follow times are not stored, so after a restart the job is due at once and is looked
            // up in the worker's first round.
            following_[job.key] = clock_->steady_now();
        } else if (job.status == "accepted") {
            job.status = "delivery_unknown";
            job.last_error = "Quorvel stopped before this send finished";
            outbox_.put(job);
        } else if (job.status == "queued") {
            queue_.push_back(job.key);
        }
    }
    // Started last, so queue_ and following_ could be filled above without the lock.
    thread_ = std::thread([this] { worker(); });
}

tl::expected<std::unique_ptr<SendService>, std::string> SendService::open(
    const std::filesystem::path& outbox_file, std::chrono::milliseconds open_wait, TempFiles& temp,
    CoverConfigStore& cover, FaxServiceClient& service,
    std::function<void(std::string_view, const Json&)> emit, std::shared_ptr<Clock> clock) {
    auto outbox = OutboxStore::open(outbox_file, open_wait);
    if (!outbox) return tl::unexpected(std::move(outbox.error()));
    try {
        auto sender = std::make_unique<SendService>(**outbox, temp, cover, service, std::move(emit),
                                                    std::move(clock));
        sender->owned_outbox_ = std::move(*outbox);
        return sender;
    } catch (const std::exception& e) {
        return tl::unexpected(
            fmt::format("cannot read the outbox {}: {}", outbox_file.string(), e.what()));
    }
}

SendService::~SendService() {
    {
        // The flag is set under the lock so that the worker cannot check it, find it false and
        // then miss the notification before it starts to wait.
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Waits for a send or lookup that is already running; queued jobs not yet started stay queued
    // in the store for the next start.
    thread_.join();
    // Callers of follow_now that the worker did not get to are released here, otherwise their
    // futures would end with a broken promise.
    for (auto& w : follow_waiters_) w.set_value();
}

// Gathers the paths that undelivered jobs still name, leaving out the job except_key. The two
// lists have different shapes: files holds objects with a path, temp_paths holds plain strings.
std::set<std::string> SendService::files_in_use(const std::string& except_key) {
    std::set<std::string> used;
    for (const auto& job : outbox_.list()) {
        if (job.key == except_key || job.status == "delivered") continue;
        for (const Json* list : {&job.files, &job.temp_paths}) {
            for (const Json& f : *list) {
                if (f.is_string()) used.insert(f.get<std::string>());
                if (f.is_object()) used.insert(f.value("path", ""));
            }
        }
        used.insert(job.file);
    }
    return used;
}

void SendService::remove_temp(const Json& paths, const std::string& owner) {
    if (!paths.is_array() || paths.empty()) return;
    // A batch's converted files are shared by its members: one member's end must not take a file
    // another member's job still needs.
    const std::set<std::string> used = files_in_use(owner);
    for (const Json& p : paths) {
        // If jobs A and B share one converted file, ending A leaves it because B still names it,
        // and ending B then deletes it.
        if (!p.is_string() || used.count(p.get<std::string>()) != 0) continue;
        if (!temp_.remove(p.get<std::string>())) {
            slog::warn(kTarget, "not deleting {}: the sidecar did not make it",
                       p.get<std::string>());
        }
    }
}

bool SendService::records_file(const std::filesystem::path& path) {
    std::error_code ec;
    const auto real = std::filesystem::canonical(path, ec);
    if (ec) return false;
    auto same = [&](const std::string& recorded) {
        if (recorded.empty()) return false;
        std::error_code e;
        return std::filesystem::canonical(recorded, e) == real && !e;
    };
    // Only files a send was prepared from: each was read and checked as a document it can fax
    // (a file it could not prepare is named by its job but never opened).
    // A PDF is sent as a copy of what was checked; the job shows the user's own file it came from.
    for (const auto& job : outbox_.list()) {
        if (!job.files.empty() && same(job.file)) return true;
        for (const Json& f : job.files) {
            if (f.is_object() && same(f.value("path", ""))) return true;
        }
    }
    return false;
}

namespace {

// Files made for one send, deleted again unless the send keeps them: whatever way preparing ends,
// early return or exception, nothing is left behind in the temporary folder.
class SendTempFiles {
  public:
    explicit SendTempFiles(TempFiles& temp) : temp_(temp) {}
    // A copy would own the same paths and delete them a second time, perhaps after the first had
    // handed them to a job.
    SendTempFiles(const SendTempFiles&) = delete;
    SendTempFiles& operator=(const SendTempFiles&) = delete;
    ~SendTempFiles() { discard(); }
    void add(const std::string& path) { paths_.push_back(path); }
    const Json& paths() const { return paths_; }
    // Emptying the list makes a later call, including the destructor's, do nothing.
    void discard() {
        for (const Json& p : paths_) temp_.remove(p.get<std::string>());
        paths_ = Json::array();
    }
    // Hands the paths over and leaves an empty list behind, so the destructor deletes nothing.
    // From then on the caller or the saved job answers for the files.
    Json keep() { return std::exchange(paths_, Json::array()); }

  private:
    TempFiles& temp_;
    Json paths_ = Json::array();
};

// Only a JSON true counts; a missing key, the text "true" or the number 1 all read as false.
bool flag_param(const Json& p, const char* key) {
    auto it = p.find(key);
    return it != p.end() && it->is_boolean() && it->get<bool>();
}

// The cover page and every attachment as upload-ready files, in sending order.
tl::expected<std::vector<ReadyFile>, std::string> prepare_files(const Json& p, const Json& files,
                                                                TempFiles& temp,
                                                                CoverConfigStore& cover,
                                                                SendTempFiles& made) {
    std::vector<ReadyFile> ready;
    if (flag_param(p, "include_cover")) {
        auto out = temp.make("cover", ".pdf");
        if (!out) return tl::unexpected(out.error());
        // Registered before drawing, so a page left half written by a failed render is deleted
        // too.
        made.add(out->string());
        auto drawn = render_cover_sheet(cover.get(), text_param(p, "cover_attn"),
                                        text_param(p, "cover_memo"), *out);
        if (!drawn) return tl::unexpected(drawn.error());
        // The cover goes in before the attachments because the order of ready is the order of
        // sending.
        ready.push_back({out->string(), "cover.pdf", "application/pdf", true});
    }
    for (const Json& f : files) {
        if (!f.is_string()) return tl::unexpected(std::string("files must be a list of paths"));
        auto prepared = prepare_attachment(f.get<std::string>(), temp);
        if (!prepared) return tl::unexpected(prepared.error());
        // A file used as it stands belongs to the user and must not enter this list, since
        // whatever is in it gets deleted.
        if (prepared->temporary) made.add(prepared->path);
        ready.push_back(*prepared);
    }
    return ready;
}

}  // namespace

Json SendService::prepare_send(const Json& p) {
    if (!p.is_object()) return failed("prepare_send needs its parameters");
    const std::string recipient = text_param(p, "recipient");
    const std::string dest = ten_digit_number(recipient);
    const std::string caller = ten_digit_number(text_param(p, "caller_id"));
    const bool include_cover = flag_param(p, "include_cover");
    const Json files = p.value("files", Json::array());
    if (!files.is_array()) return failed("files must be a list of paths");
    if (files.empty() && !include_cover)
        return failed("Nothing to send: attach a file or add a cover sheet");

    OutboxJob job;
    job.key = new_key();
    job.dest = dest.empty() ? recipient : dest;
    job.caller = caller.empty() ? text_param(p, "caller_id") : caller;
    job.created_at = format_rfc3339(clock_->now());

    SendTempFiles made(temp_);
    std::optional<std::string> problem;
    std::vector<ReadyFile> ready;
    if (caller.empty()) {
        problem = "Invalid caller ID: choose one of your fax numbers";
    } else if (auto prepared = prepare_files(p, files, temp_, cover_, made); !prepared) {
        problem = prepared.error();
    } else {
        ready = std::move(*prepared);
    }
    if (!problem && dest.empty()) {
        problem = fmt::format("Invalid fax number \"{}\": enter 10 digits", recipient);
        job.status = "invalid_number";  // prepared, so the user can correct the number and send
    }

    // The document the outbox shows for the job: the user's first file, not the cover page.
    const std::size_t first_document = include_cover && ready.size() > 1 ? 1 : 0;
    if (!ready.empty()) {
        const ReadyFile& shown = ready[first_document];
        job.file = shown.original.empty() ? shown.path : shown.original;
    } else if (!files.empty() && files.front().is_string()) {
        job.file = files.front().get<std::string>();
    }
    for (const auto& r : ready) job.files.push_back(file_json(r));

    if (problem) {
        // A send that cannot go out still leaves a job naming the recipient and the reason, so a
        // failed member of a group send can be found, corrected and sent from the outbox.
        if (job.status.empty()) {
            job.status = "failed_delivery";
            job.files = Json::array();
            made.discard();
        }
        job.last_error = *problem;
        job.temp_paths = made.paths();
        if (auto saved = outbox_.put(job); !saved) return failed(saved.error());
        made.keep();
        slog::warn(kTarget, "send {} to {} not prepared: {}", job.key, job.dest, *problem);
        Json out = failed(*problem);
        out["outbox_key"] = job.key;
        return out;
    }

    job.status = "accepted";
    job.temp_paths = made.paths();
    if (auto saved = outbox_.put(job); !saved) return failed(saved.error());
    Json temp_paths = made.keep();
    Json session_files = Json::array();
    for (const auto& r : ready) session_files.push_back(file_json(r));
    slog::info(kTarget, "prepared send {} to {}: {} file(s)", job.key, dest, ready.size());
    return Json{{"ok", true},
                {"error", nullptr},
                {"outbox_key", job.key},
                {"caller_digits", caller},
                {"dest_digits", dest},
                {"sessions", Json::array({Json{{"files", session_files}}})},
                {"temp_paths", temp_paths},
                {"fax_user", ""}};
}

// Closes the job that prepare_send opened, with the caller's report of the upload. An unknown key
// or a job no longer accepted still answers ok, and its record is not changed.
Json SendService::record_send_result(const Json& p) {
    const std::string key = text_param(p, "outbox_key");
    const bool ok = p.value("ok", false) == true;
    auto job = outbox_.get(key);
    if (!job) {
        // No job to keep the files for: a successful send's files are of no further use.
        if (ok) remove_temp(p.value("temp_paths", Json::array()), key);
        return Json{{"ok", true}};
    }
    // Only the send that prepare_send opened is closed here; a job that preparing already ended
    // (an invalid number) keeps what it says.
    if (job->status != "accepted") return Json{{"ok", true}};
    job->attempts += 1;
    if (ok) {
        // Accepted means queued at the service: the job is followed to the service's own outcome
        // and keeps its files until then, so a fax the service fails can be sent again.
        job->remote_id = json_value_to_text(p.contains("fax_id") ? &p["fax_id"] : nullptr);
        job->accepted_at = format_rfc3339(clock_->now());
        // Without an id there is nothing to look up later, so the job ends here as unknown instead
        // of being followed.
        if (job->remote_id.empty()) {
            job->status = "delivery_unknown";
            job->last_error = kNoFaxIdText;
        } else {
            job->last_error.reset();
        }
    } else {
        const std::string reported = text_param(p, "error");
        // The job gets the plain sentence while the log line below gets the text as it was
        // reported.
        std::string error = plain_send_failure(reported);
        auto sent = p.value("sessions_sent", 0);
        auto total = p.value("sessions_total", 0);
        // With 1 of 3 sessions sent the text ends in "(1 of 3 parts were sent)"; with none sent
        // nothing is added.
        if (sent > 0) error += fmt::format(" ({} of {} parts were sent)", sent, total);
        slog::warn(kTarget, "send {} to {} failed: {}", key, job->dest, reported);
        job->status = "failed_delivery";
        job->last_error = error;
    }
    if (auto saved = outbox_.put(*job); !saved) return failed(saved.error());
    // Reached after the save on purpose: follow_job reads the job from the store and drops one
    // that has no remote_id there.
    if (job->status == "accepted") {
        slog::info(kTarget, "send {} accepted by the fax service as {}", key, job->remote_id);
        follow_later(key, kFollowEvery);
    }
    return Json{{"ok", true}};
}

// Converts the attachments once for a whole batch. On success the caller holds the temporary files
// and gives them back through batch_cleanup_temp; on failure the ones already made are deleted.
Json SendService::batch_prepare_attachments(const Json& p) {
    const Json files = p.value("files", Json::array());
    if (!files.is_array()) return failed("files must be a list of paths");
    Json normalized = Json::array();
    SendTempFiles made(temp_);  // gone again unless every file is ready
    for (const Json& f : files) {
        if (!f.is_string()) return failed("files must be a list of paths");
        auto prepared = prepare_attachment(f.get<std::string>(), temp_);
        if (!prepared) return failed(prepared.error());
        // Holds one path for each input, in the same order, while temp_paths lists only the files
        // made here.
        normalized.push_back(prepared->path);
        if (prepared->temporary) made.add(prepared->path);
    }
    return Json{{"ok", true}, {"normalized_files", normalized}, {"temp_paths", made.keep()}};
}

Json SendService::batch_cleanup_temp(const Json& p) {
    const Json paths = p.value("temp_paths", Json::array());
    int removed = 0;
    int kept = 0;
    if (paths.is_array()) {
        // A converted file that an outbox job still sends from (a failed member waiting for a
        // retry, a fax still being followed) goes into that job's own files instead, so it is
        // deleted when the last job that needs it is delivered or dismissed.
        std::set<std::string> given;
        // A file needed by two jobs is added to both. remove_temp then spares it until the last of
        // them ends.
        for (auto& job : outbox_.list()) {
            if (job.status == "delivered") continue;
            bool changed = false;
            for (const Json& path : paths) {
                if (!path.is_string()) continue;
                const std::string file = path.get<std::string>();
                bool needed = job.file == file;
                for (const Json& f : job.files) needed = needed || f.value("path", "") == file;
                if (!needed) continue;
                given.insert(file);
                // The check keeps a path from being listed twice when the job already has it, for
                // instance after a repeated cleanup.
                if (std::find(job.temp_paths.begin(), job.temp_paths.end(), path) ==
                    job.temp_paths.end()) {
                    job.temp_paths.push_back(file);
                    changed = true;
                }
            }
            if (changed) outbox_.put(job);
        }
        for (const Json& path : paths) {
            if (!path.is_string()) continue;
            // For three paths of which one is named by a failed job, the reply is kept 1 and
            // removed 2, if both removals succeed.
            if (given.count(path.get<std::string>()) != 0) {
                ++kept;
            } else if (temp_.remove(path.get<std::string>())) {
                ++removed;
            }
        }
    }
    return Json{{"ok", true}, {"removed", removed}, {"kept", kept}};
}

Json SendService::jobs() {
    Json list = Json::array();
    for (const auto& j : outbox_.list()) list.push_back(outbox_job_json(j));
    return Json{{"jobs", list}};
}

Json SendService::retry_job(const std::string& key) {
    auto job = outbox_.get(key);
    if (!job) return failed("No such outbox job");
    if (!retryable(job->status)) {
        return failed(fmt::format("A job that is {} cannot be retried", job->status));
    }
    // A job whose preparing failed has no files, and queueing it would upload an empty fax. Its
    // stored reason goes into the reply.
    if (job->files.empty()) {
        return failed(
            fmt::format("There is nothing to send again: {}. Send the fax from the "
                        "send panel again.",
                        job->last_error.value_or("the document could not be prepared")));
    }
    job->status = "queued";
    // send_job saves the job as accepted before it uploads. With the old id still there, a restart
    // at that moment would follow the earlier fax instead of this one.
    job->remote_id.clear();
    // Saved before the key is queued, because the worker may load the job as soon as it sees the
    // key.
    if (auto saved = outbox_.put(*job); !saved) return failed(saved.error());
    {
        std::lock_guard guard(lock_);
        queue_.push_back(key);
    }
    wake_.notify_all();
    return Json{{"ok", true}};
}

Json SendService::correct_and_retry_job(const std::string& key, const std::string& new_number) {
    const std::string dest = ten_digit_number(new_number);
    if (dest.empty() || new_number.size() < 10) {
        return failed(fmt::format("\"{}\" is not a 10-digit fax number", new_number));
    }
    auto job = outbox_.get(key);
    if (!job) return failed("No such outbox job");
    if (!retryable(job->status)) {
        return failed(fmt::format("A job that is {} cannot be retried", job->status));
    }
    job->dest = dest;
    job->status = "invalid_number";  // retry_job takes it from here
    // The new number is stored first, so it is kept even when retry_job then refuses because the
    // job has no files.
    if (auto saved = outbox_.put(*job); !saved) return failed(saved.error());
    return retry_job(key);
}

Json SendService::dismiss_job(const std::string& key) {
    auto job = outbox_.get(key);
    if (!job) return failed("No such outbox job");
    // Such a job may have its files read for an upload at this moment, or may still need them if
    // the service fails the fax.
    if (job->status == "queued" || job->status == "accepted") {
        return failed("A job that is being sent cannot be dismissed");
    }
    remove_temp(job->temp_paths, key);
    outbox_.remove(key);
    return Json{{"ok", true}};
}

// Stores a job built elsewhere. Only one with status queued is handed to the worker; any other is
// just recorded.
tl::expected<void, std::string> SendService::queue_job(const OutboxJob& job) {
    if (auto saved = outbox_.put(job); !saved) return saved;
    if (job.status == "queued") {
        {
            std::lock_guard guard(lock_);
            queue_.push_back(job.key);
        }
        wake_.notify_all();
    }
    return {};
}

std::vector<OutboxJob> SendService::jobs_of_type(const std::string& type) {
    std::vector<OutboxJob> out;
    for (auto& j : outbox_.list()) {
        if (j.type == type) out.push_back(std::move(j));
    }
    return out;
}

// Deletes old files from the temporary folder that no undelivered job names, and returns how many
// went.
int SendService::sweep_temp(std::chrono::hours age) {
    // A delivered job's files went at delivery; one that could not be removed then may go now.
    const std::set<std::string> needed = files_in_use({});
    std::error_code ec;
    // The age limit spares the files of a send still being prepared, which no job names yet. With
    // an age of 24 hours, a file written 23 hours ago stays.
    const auto cutoff = std::filesystem::file_time_type::clock::now() - age;
    int removed = 0;
    // Because ec is passed, a folder that cannot be opened gives an empty iteration instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(temp_.dir(), ec)) {
        const std::string path = entry.path().string();
        if (!entry.is_regular_file(ec) || needed.count(path) != 0) continue;
        // ec is read after the call that sets it, so a file whose time cannot be read is left
        // alone.
        if (entry.last_write_time(ec) > cutoff || ec) continue;
        if (temp_.remove(path)) ++removed;
    }
    if (removed > 0) slog::info(kTarget, "deleted {} old temporary file(s)", removed);
    return removed;
}

// Asks for a lookup of all followed jobs now, whatever their due times. The future is ready once
// that round is over, which comes after any queued sends.
std::future<void> SendService::follow_now() {
    std::future<void> done;
    {
        std::lock_guard guard(lock_);
        follow_waiters_.emplace_back();
        // Taken under the lock, since the worker may move the promise out of the vector as soon as
        // the lock is free.
        done = follow_waiters_.back().get_future();
    }
    wake_.notify_all();
    return done;
}

void SendService::follow_later(const std::string& key, std::chrono::steady_clock::duration after) {
    {
        std::lock_guard guard(lock_);
        // A job has one due time, so a second call replaces the first. The wake-up makes the
        // worker work out its next wait again.
        following_[key] = clock_->steady_now() + after;
    }
    wake_.notify_all();
}

// Runs on its own thread and holds the lock except during sends and lookups. Each round sends one
// queued job if there is one, else looks up the jobs that are due, else waits. After any work it
// starts over, so stopping_ is checked between steps.
void SendService::worker() {
    std::unique_lock lock(lock_);
    while (!stopping_) {
        if (!queue_.empty()) {
            std::string key = queue_.front();
            queue_.pop_front();
            // send_job must run unlocked: it calls follow_later, which takes lock_ itself, and
            // callers must be able to queue jobs during a slow upload.
            lock.unlock();
            send_job(key);
            lock.lock();
            continue;
        }
        const auto now = clock_->steady_now();
        const bool asked = !follow_waiters_.empty();
        // Taken in the same locked step that picks the due jobs, so a caller who asks during this
        // round is served by the next one.
        std::vector<std::promise<void>> waiters = std::move(follow_waiters_);
        follow_waiters_.clear();
        std::vector<std::string> due;
        auto next = std::chrono::steady_clock::time_point::max();
        for (const auto& [key, at] : following_) {
            if (asked || at <= now) {
                due.push_back(key);
            } else {
                next = std::min(next, at);
            }
        }
        if (asked || !due.empty()) {
            // Erased before the lookups because follow_job puts back a job that is still waiting;
            // erasing afterwards would drop that new entry.
            for (const auto& key : due) following_.erase(key);
            lock.unlock();
            for (const auto& key : due) follow_job(key);
            // Only now are the lookups done. If nothing is being followed, the waiters are
            // released straight away.
            for (auto& w : waiters) w.set_value();
            lock.lock();
            continue;
        }
        if (following_.empty()) {
            // The lock is held from the checks above until the wait begins, so a job queued in
            // between cannot go unnoticed. A wake-up without cause just runs another round.
            wake_.wait(lock);
        } else {
            // Bounded so that a fake clock that moved is noticed.
            wake_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(
                                     next - now, std::chrono::seconds(1)));
        }
    }
}

// Uploads one queued job from its stored files and records one of three results: accepted with an
// id, taken without an id, or failed. A key whose job has since been removed is skipped.
void SendService::send_job(const std::string& key) {
    auto job = outbox_.get(key);
    if (!job) return;
    // Saved before the upload, so that retry_job and dismiss_job refuse the job meanwhile. A stop
    // in mid-upload leaves it accepted without an id, which the next start reports as unknown
    // rather than sending it again.
    job->status = "accepted";
    job->attempts += 1;
    outbox_.put(*job);
    std::vector<FaxServiceClient::UploadFile> files;
    for (const Json& f : job->files) {
        files.push_back({f.value("path", ""), f.value("name", ""), f.value("mime", "")});
    }
    std::string error;
    auto fax_user = service_.fax_user();
    if (!fax_user) {
        error = fax_user.error();
    } else {
        auto reply = service_.post_fax(skyswitch::fax_send_url(service_.base_url(), *fax_user),
                                       job->caller, job->dest, files);
        if (!reply) {
            error = reply.error();
        } else if (reply->status < 200 || reply->status >= 300) {
            // The form the core's uploads fail with, so both read the same in plain words.
            error = fmt::format("HTTP {}", reply->status);
            // A 422 with the body {"error":"bad number"} gives "HTTP 422: bad number". A body that
            // is not JSON, or has no error text, leaves just "HTTP 422".
            Json body = Json::parse(reply->body, nullptr, false);
            if (body.is_object() && body.contains("error") && body["error"].is_string()) {
                error += ": " + body["error"].get<std::string>();
            }
        } else {
            job->remote_id = skyswitch::sent_fax_id(reply->body);
        }
    }
    if (error.empty() && job->remote_id.empty()) {
        // Taken, but with nothing to look the fax up by: we cannot tell whether it got through.
        error = kNoFaxIdText;
        job->status = "delivery_unknown";
        job->last_error = error;
        outbox_.put(*job);
        slog::warn(kTarget, "job {} uploaded without a fax id", key);
        emit_("send_error", Json{{"error", error}, {"key", key}, {"recipient", job->dest}});
    } else if (error.empty()) {
        // Accepted means queued at the service; its files stay until the fax is through, so a
        // failed delivery can be sent again.
        job->last_error.reset();
        // follow_job measures how long the fax has been waiting from this time.
        job->accepted_at = format_rfc3339(clock_->now());
        outbox_.put(*job);
        slog::info(kTarget, "job {} accepted by the fax service as {}", key, job->remote_id);
        follow_later(key, kFollowEvery);
    } else {
        job->status = "failed_delivery";
        // plain_send_failure reads the status back out of the text built above; the event carries
        // the same sentence as the job, the log the raw error.
        job->last_error = plain_send_failure(error);
        outbox_.put(*job);
        slog::warn(kTarget, "job {} failed: {}", key, error);
        emit_("send_error",
              Json{{"error", *job->last_error}, {"key", key}, {"recipient", job->dest}});
    }
}

// Asks the service about one accepted fax and acts on the verdict. The worker has already taken
// the job out of following_, so each path that leaves the outcome open must call follow_later, or
// the job is not looked up again in this run.
void SendService::follow_job(const std::string& key) {
    auto job = outbox_.get(key);
    if (!job || job->status != "accepted" || job->remote_id.empty()) return;  // retried, dismissed
    auto fax_user = service_.fax_user();
    if (!fax_user) {
        slog::warn(kTarget, "cannot look up job {} yet: {}", key, fax_user.error());
        // A failed lookup says nothing about the fax itself, so the job keeps its state and is
        // tried again later.
        follow_later(key, kFollowEvery);
        return;
    }
    auto status = find_outbound_status(service_, *fax_user, job->caller, job->remote_id);
    if (!status) {
        slog::warn(kTarget, "cannot look up job {} yet: {}", key, status.error());
        follow_later(key, kFollowEvery);
        return;
    }
    auto accepted = job->accepted_at ? parse_rfc3339(*job->accepted_at) : std::nullopt;
    // Without a readable acceptance time the wait counts as zero, as if the fax had just been
    // accepted.
    const auto since = accepted ? std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                      clock_->now() - *accepted)
                                : std::chrono::system_clock::duration::zero();
    const FollowOutcome outcome = judge_sent_fax(*status, since);
    switch (outcome.verdict) {
        case FollowVerdict::Waiting:
            follow_later(key, kFollowEvery);
            return;
        case FollowVerdict::Delivered:
            job->status = "delivered";
            job->last_error.reset();
            // The stored row still says accepted at this point, so the key is passed to keep the
            // job's own record from holding back its files.
            remove_temp(job->temp_paths, key);
            // Cleared before saving, so the delivered job no longer claims files that were deleted
            // or that other jobs still use.
            job->temp_paths = Json::array();
            outbox_.put(*job);
            slog::info(kTarget, "job {} delivered to {}", key, job->dest);
            emit_("send_complete", Json{{"key", key}, {"ok", true}, {"recipient", job->dest}});
            return;
        case FollowVerdict::Failed:
        case FollowVerdict::Unknown:
            // Neither outcome touches temp_paths, and both states are retryable, so retry_job can
            // send the same files again.
            job->status =
                outcome.verdict == FollowVerdict::Failed ? "failed_delivery" : "delivery_unknown";
            job->last_error = outcome.error;
            outbox_.put(*job);
            slog::warn(kTarget, "job {}: {}", key, outcome.error);
            emit_("send_error",
                  Json{{"error", outcome.error}, {"key", key}, {"recipient", job->dest}});
            return;
    }
}

}  // namespace quorvel::fax_sidecar
