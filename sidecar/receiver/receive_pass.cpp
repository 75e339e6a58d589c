// One receiving pass: which faxes are new, and taking each one in.
#include <time.h>

#include <set>

#include <fmt/format.h>

#include "api/skyswitch/fax_records.h"
#include "api/skyswitch/fax_urls.h"
#include "common/time_format.h"
#include "config/settings.h"
#include "documents/fax_saver.h"
#include "fax_service/fax_service_client.h"
#include "logging/sidecar_log.h"
#include "receiver/fax_receiver.h"
#include "receiver/inbound_walk.h"
#include "receiver/receive_ledger.h"
#include "settings/sidecar_config.h"
#include "system/file_printer.h"

namespace quorvel::fax_sidecar {

namespace {

constexpr std::string_view kTarget = "fax_sidecar::receiver";
// One pass stays short over a long backlog; the next pass goes on where it stopped.
constexpr int kMaxPagesPerMailbox = 20;
// Faxes waiting for another try are taken a share at a time, so an outage that failed a whole
// backlog does not make the passes after it as long as that backlog. A fax that fails again goes
// to the back of the queue, so each one is tried in turn.
constexpr std::size_t kMaxRetriesPerPass = 100;
constexpr std::string_view kNoSaveFolder = "no save folder is set; choose one in Settings";

// "20250307_140509" in the computer's zone, from the service's RFC 3339 time.
std::string date_stamp(std::string_view created_at, const Clock& clock) {
    // A time that cannot be parsed is replaced by the present one, so the file name still gets a
    // stamp.
    auto parsed = skyswitch::parse_rfc3339(created_at);
    auto t = parsed
                 ? std::chrono::system_clock::to_time_t(
                       std::chrono::time_point_cast<std::chrono::system_clock::duration>(*parsed))
                 : std::chrono::system_clock::to_time_t(clock.now());
    std::tm local{};
    ::localtime_r(&t, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &local);
    return buf;
}

// Any format other than "date" and "cid_date" gives the caller's digits alone. For the digits
// 5550142 and the stamp above, "cid_date" gives "5550142_20250307_140509". Two faxes may get the
// same stem, as the ledger makes the names free when it saves.
std::string file_stem(std::string_view name_format, const Json& fax, const Clock& clock) {
    std::string cid =
        skyswitch::normalize_phone_digits(skyswitch::fax_text_field(fax, "caller_id"));
    if (cid.empty()) cid = "unknown";
    std::string date = date_stamp(skyswitch::fax_text_field(fax, "created_at"), clock);
    if (name_format == "date") return date;
    if (name_format == "cid_date") return cid + "_" + date;
    return cid;
}

// The settings as read once at the start of a pass and used to its end, so a change made meanwhile
// counts from the next pass.
struct PassSettings {
    SettingsView view;
    std::string vintrel_mode;
    std::set<std::string> selected;
    FaxFormat format = FaxFormat::Pdf;
};

PassSettings read_pass_settings(const SidecarConfig& config) {
    PassSettings s;
    s.view = config.settings();
    Json mode = config.device().get("Account", "vintrel_mode");
    // A missing or non-string mode counts as "limited", and `pass` then retrieves nothing.
    s.vintrel_mode = mode.is_string() ? mode.get<std::string>() : "limited";
    s.selected =
        skyswitch::selected_number_set_from(config.device().get("Account", "selected_fax_numbers"));
    if (auto f = parse_fax_format(s.view.download_method)) {
        s.format = *f;
    } else {
        slog::warn(kTarget, "unknown download method {:?}; saving PDF", s.view.download_method);
    }
    return s;
}

}  // namespace

// Returns the first condition not met: the account, then the mode and a selected number, then the
// save folder. `pass` tests the mode, selection and folder itself, so a change to one of these
// rules belongs in both places.
std::optional<std::string> FaxReceiver::idle_reason() const {
    const SidecarConfig& config = *deps_.config;
    const Json user = config.global().get("Account", "fax_user");
    if (!user.is_string() || user.get<std::string>().empty()) {
        return "no fax account is connected on this workstation";
    }
    // Comparing Json values needs no type check first: a mode that is absent or not a string is
    // simply unequal.
    if (config.device().get("Account", "vintrel_mode") != Json("sender_receiver") ||
        skyswitch::selected_number_set_from(config.device().get("Account", "selected_fax_numbers"))
            .empty()) {
        return "no fax number is claimed for this workstation";
    }
    if (config.settings().save_path.empty()) {
        return std::string(kNoSaveFolder);
    }
    return std::nullopt;
}

FaxReceiver::PassOutcome FaxReceiver::pass() {
    PassOutcome out;
    const PassSettings s = read_pass_settings(*deps_.config);
    if (s.vintrel_mode != "sender_receiver") {
        slog::info(kTarget, "this workstation does not retrieve faxes (mode {})", s.vintrel_mode);
        return out;
    }
    if (s.selected.empty()) {
        slog::info(kTarget, "no fax numbers are selected for retrieval");
        return out;
    }
    if (s.view.save_path.empty()) {
        out.errors.emplace_back(kNoSaveFolder);
        return out;
    }
    if (deps_.ledger == nullptr) return out;
    auto opened = deps_.ledger->get();
    if (!opened) {
        out.errors.push_back(opened.error());
        return out;
    }
    ReceiveLedger& ledger = **opened;
    // A save that could not be finished before (its folder was away) is finished first.
    ledger.recover();
    auto fax_user = deps_.service->fax_user();
    if (!fax_user) {
        out.errors.push_back(fax_user.error());
        return out;
    }
    const std::string base = deps_.service->base_url();
    std::optional<Json> numbers;
    if (auto listed = deps_.service->get_json(skyswitch::numberlist_url(base, *fax_user))) {
        numbers = std::move(*listed);
    } else {
        slog::warn(kTarget, "number list unavailable ({}); using the account's own mailbox",
                   listed.error());
    }
    std::set<std::string> seen;
    auto take = [&](const Json& fax, const std::string& id, const std::string& mailbox) {
        auto taken = take_in(ledger, fax, id, mailbox, *fax_user, base, s.view, s.format);
        if (taken) {
            ++out.processed;
            if (!taken->empty()) out.errors.push_back(*taken);
            return;
        }
        out.errors.push_back(taken.error());
        // The walk that listed it goes on past it: a later pass fetches it by its record.
        if (auto kept = ledger.add_retry(id, mailbox, fax); !kept) {
            out.errors.push_back(kept.error());
        }
    };
    std::size_t retried = 0;
    for (const auto& retry : ledger.retries()) {
        // Also those left for a later pass: the walk passes them by.
        seen.insert(retry.fax_id);
        if (ledger.contains(retry.fax_id) ||
            s.selected.count(skyswitch::own_line_digits(retry.listed, "inbound")) == 0) {
            ledger.drop_retry(retry.fax_id);
            continue;
        }
        if (retried == kMaxRetriesPerPass) continue;
        ++retried;
        take(retry.listed, retry.fax_id, retry.mailbox);
    }
    for (const std::string& mailbox : skyswitch::extract_mailboxes(numbers, *fax_user)) {
        InboundWalkSteps steps;
        steps.list_page = [&](std::int64_t page) {
            return deps_.service->get_json(skyswitch::fax_list_url(base, mailbox, "inbound", page));
        };
        steps.is_new = [&](const Json& fax) {
            std::string id = skyswitch::fax_text_field(fax, "id");
            if (id.empty() || !seen.insert(id).second) return false;
            return s.selected.count(skyswitch::own_line_digits(fax, "inbound")) != 0 &&
                   !ledger.contains(id);
        };
        steps.take_in = [&](const Json& fax) {
            take(fax, skyswitch::fax_text_field(fax, "id"), mailbox);
        };
        if (auto walked = walk_inbound(ledger, mailbox, kMaxPagesPerMailbox, steps); !walked) {
            out.errors.push_back(fmt::format("listing {}: {}", mailbox, walked.error()));
        }
    }
    return out;
}

tl::expected<std::string, std::string> FaxReceiver::take_in(
    ReceiveLedger& ledger, const Json& fax, const std::string& id, const std::string& mailbox,
    const std::string& fax_user, const std::string& base, const SettingsView& view,
    FaxFormat format) {
    std::string url = skyswitch::fax_string_field(fax, "pdf");
    if (url.empty() || !skyswitch::same_origin(url, base)) {
        url = skyswitch::fax_pdf_url(base, fax_user, id);
    }
    auto pdf = deps_.service->get_pdf(url);
    if (!pdf) return tl::unexpected(fmt::format("fax {}: {}", id, pdf.error()));
    auto files =
        render_fax_files(file_stem(view.file_name_format, fax, *deps_.clock), format, *pdf);
    if (!files) return tl::unexpected(fmt::format("fax {}: {}", id, files.error()));
    auto saved =
        ledger.save(id, mailbox, view.save_path, *files, format_rfc3339(deps_.clock->now()));
    if (!saved) return tl::unexpected(fmt::format("fax {}: {}", id, saved.error()));
    slog::info(kTarget, "fax {} saved as {}", id, saved->front().string());

    std::string warning;
    if (view.print_faxes) {
        for (const auto& file : *saved) {
            auto job = deps_.printer->print(file, view.printer_name, fmt::format("Fax {}", id));
            if (!job) {
                warning = fmt::format("fax {} saved but not printed: {}", id, job.error());
                slog::warn(kTarget, "{}", warning);
                break;
            }
        }
    }
    const std::string from =
        skyswitch::format_phone_number(skyswitch::fax_text_field(fax, "caller_id"));
    Json paths = Json::array();
    for (const auto& p : *saved) paths.push_back(p.string());
    deps_.emit("fax_received", Json{{"id", id},
                                    {"from", from},
                                    {"pages", skyswitch::fax_pages(fax)},
                                    {"timestamp", skyswitch::fax_text_field(fax, "created_at")},
                                    {"paths", paths}});
    if (view.notifications_enabled) {
        deps_.emit("notification",
                   Json{{"title", "Quorvel"},
                        {"message", fmt::format("New fax received from {}",
                                                from.empty() ? "an unknown number" : from)}});
    }
    return warning;
}

}  // namespace quorvel::fax_sidecar
