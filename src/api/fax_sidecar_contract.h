#pragma once
// What the core and the page rely on of the fax sidecar's methods and events. The sidecar is our
// own program; the names, params and result shapes here are the contract between the two sides.
// The core itself calls only prepare_send and record_send_result; the page reaches the others
// through `sidecar_rpc`.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace quorvel::fax_sidecar {

using namespace std::chrono_literals;

// ---- Methods the core calls --------------------------------------------------------------------

// params {caller_id, cover_attn, cover_memo, files: [path], include_cover, recipient}
// result: a PreparedSendPlan (api/skyswitch/send_plan.h); the sidecar renders the cover page and
// opens an outbox entry.
inline constexpr std::string_view kPrepareSend = "prepare_send";
inline constexpr auto kPrepareSendTimeout = 120s;

struct PrepareSendParams {
    std::string recipient;
    std::vector<std::string> files;
    std::string caller_id;
    bool include_cover = false;
    std::string cover_attn;
    std::string cover_memo;
};
inline Json prepare_send_params(const PrepareSendParams& p) {
    Json j = Json::object();  // sorted keys, as the sidecar expects them
    j["caller_id"] = p.caller_id;
    j["cover_attn"] = p.cover_attn;
    j["cover_memo"] = p.cover_memo;
    j["files"] = p.files;
    j["include_cover"] = p.include_cover;
    j["recipient"] = p.recipient;
    return j;
}

// params {error: text|null, ok, outbox_key, recipient, temp_paths, sessions_sent, sessions_total,
// fax_id}; result: not read. Sent exactly once for every send that obtained a plan.
// sessions_sent and sessions_total let the outbox tell which sessions of a partly failed send
// went out; fax_id is the id the service gave the accepted fax ("" when it named none), by which
// the sidecar follows it to delivery.
inline constexpr std::string_view kRecordSendResult = "record_send_result";
inline constexpr auto kRecordSendResultTimeout = 15s;

struct RecordSendResultParams {
    std::optional<std::string> error;
    bool ok = false;
    std::string outbox_key;
    std::string recipient;
    std::vector<std::string> temp_paths;
    std::uint64_t sessions_sent = 0;
    std::uint64_t sessions_total = 0;
    std::string fax_id;
};
inline Json record_send_result_params(const RecordSendResultParams& p) {
    Json j = Json::object();
    j["error"] = p.error ? Json(*p.error) : Json(nullptr);
    j["ok"] = p.ok;
    j["outbox_key"] = p.outbox_key;
    j["recipient"] = p.recipient;
    j["temp_paths"] = p.temp_paths;
    j["sessions_sent"] = p.sessions_sent;
    j["sessions_total"] = p.sessions_total;
    j["fax_id"] = p.fax_id;
    return j;
}

// ---- Methods the page calls (through sidecar_rpc) ----------------------------------------------

// How long the core waits for the answer to a page call: 90 s for the slow scanner and document
// methods, 30 s for every other name (case-sensitive). A method's own waits (the fax service, a
// token from the core) must end inside it, or its work would finish after the page was told the
// call had timed out.
inline std::chrono::milliseconds page_call_timeout(std::string_view method) {
    for (std::string_view slow : {"scan", "get_fax_pdf", "download_fax", "list_scanners",
                                  "get_fax_pages"}) {
        if (method == slow) return 90s;
    }
    return 30s;
}

// name                        params                                   result the page reads
// download_fax                fax_id, pdf_url, format, save_dir,        {ok, path, error}; an empty
//                             filename                                  save_dir lets the sidecar
//                             pick
// print_file                  path, show_dialog                        {ok, error}
// open_file                   path                                     only a rejection is used
// enrich_fax_contacts         phones                                   {enrichments} keyed by
// digits read_file                   path                                     {data (base64), mime,
// error} get_contacts                (none)                                   {contacts: [{id,
// name, fax}]} get_cover_config            (none)                                   CoverConfig
// save_cover_config           CoverConfig                              the saved values
// list_scanners, get_scanner_capabilities, save_scanner_preference, scan
// batch_prepare_attachments   files                                    {ok, normalized_files,
// temp_paths} batch_cleanup_temp          temp_paths                               (nothing)
inline constexpr std::string_view kDownloadFax = "download_fax";
inline constexpr std::string_view kPrintFile = "print_file";
inline constexpr std::string_view kOpenFile = "open_file";
inline constexpr std::string_view kEnrichFaxContacts = "enrich_fax_contacts";
inline constexpr std::string_view kReadFile = "read_file";
inline constexpr std::string_view kGetContacts = "get_contacts";
inline constexpr std::string_view kGetCoverConfig = "get_cover_config";
inline constexpr std::string_view kSaveCoverConfig = "save_cover_config";
inline constexpr std::string_view kListScanners = "list_scanners";
inline constexpr std::string_view kGetScannerCapabilities = "get_scanner_capabilities";
inline constexpr std::string_view kSaveScannerPreference = "save_scanner_preference";
inline constexpr std::string_view kScan = "scan";
inline constexpr std::string_view kBatchPrepareAttachments = "batch_prepare_attachments";
inline constexpr std::string_view kBatchCleanupTemp = "batch_cleanup_temp";

// ---- Events (re-emitted to the page under their own names) -------------------------------------
// fax_received            {id, from, pages, timestamp}
// receiver_poll_started   {}
// receiver_pass_complete  {processed, timestamp, reason?}  reason: why nothing was looked at
// receiver_error          {error, processed, timestamp}
// scan_progress           {status} or {page}
// scan_complete           {files, page_count}
// scan_error              {error}      every started scan ends in scan_complete or scan_error
// send_complete           {recipient, ok}
// send_error              {error}
inline constexpr std::string_view kFaxReceived = "fax_received";
inline constexpr std::string_view kReceiverPollStarted = "receiver_poll_started";
inline constexpr std::string_view kReceiverPassComplete = "receiver_pass_complete";
inline constexpr std::string_view kScanProgress = "scan_progress";
inline constexpr std::string_view kScanComplete = "scan_complete";
inline constexpr std::string_view kScanError = "scan_error";
inline constexpr std::string_view kSendComplete = "send_complete";
inline constexpr std::string_view kSendError = "send_error";

}  // namespace quorvel::fax_sidecar
