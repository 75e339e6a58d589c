#include "util/save_journal.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <random>
#include <system_error>

#include <fmt/format.h>

#include "common/json.h"
#include "config/config_file.h"
#include "platform/private_files.h"
#include "util/atomic_file.h"
#include "util/safe_save.h"

namespace quorvel::fax_sidecar {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRecordExt = ".pending";

std::string record_name() {
    thread_local std::mt19937_64 random{std::random_device{}()};
    return fmt::format("{}-{:016x}{}", ::getpid(), random(), kRecordExt);
}

// The pid of "<pid>-<hex>.pending".
std::optional<pid_t> record_pid(std::string_view name) {
    if (!name.ends_with(kRecordExt)) return std::nullopt;
    const size_t dash = name.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + dash, pid);
    if (ec != std::errc() || end != name.data() + dash || pid <= 0) return std::nullopt;
    return pid;
}

bool alive_elsewhere(pid_t pid) {
    return pid != ::getpid() && (::kill(pid, 0) == 0 || errno != ESRCH);
}

}  // namespace

tl::expected<PendingFileRecord, std::string> PendingFileRecord::create(const fs::path& journal_dir,
                                                                       const fs::path& temp) {
    if (journal_dir.empty()) return PendingFileRecord(fs::path{});
    if (auto ec = make_private_folder(journal_dir)) {
        return tl::unexpected(
            fmt::format("cannot create the folder {}: {}", journal_dir.string(), ec.message()));
    }
    const fs::path record = journal_dir / record_name();
    if (auto written = write_file_atomically(record, json_text(Json{{"temp", temp.string()}}));
        !written) {
        return tl::unexpected(written.error());
    }
    return PendingFileRecord(record);
}

PendingFileRecord::PendingFileRecord(PendingFileRecord&& other) noexcept
    : record_(std::move(other.record_)) {
    other.record_.clear();
}

PendingFileRecord::~PendingFileRecord() {
    if (!record_.empty()) ::unlink(record_.c_str());
}

int remove_recorded_leftovers(const fs::path& journal_dir) {
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(journal_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path record = it->path();
        const auto pid = record_pid(record.filename().string());
        if (!pid || alive_elsewhere(*pid)) continue;
        auto text = read_bounded_file(record, 64 * 1024);
        const Json doc = text ? Json::parse(*text, nullptr, false) : Json();
        const auto temp = doc.is_object() ? doc.find("temp") : doc.end();
        if (temp != doc.end() && temp->is_string()) {
            const fs::path file(temp->get<std::string>());
            struct stat st {};
            // Only a hidden file of ours: a damaged record must not reach the user's files.
            if (is_incoming_name(file.filename().string()) && ::lstat(file.c_str(), &st) == 0 &&
                S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && ::unlink(file.c_str()) == 0) {
                ++removed;
            }
        }
        ::unlink(record.c_str());
    }
    return removed;
}

}  // namespace quorvel::fax_sidecar
