/*
 * Sends a fax by having the sidecar prepare a plan and then uploading each session of that plan as
 * a multipart form. send_fax drives the asynchronous chain: prepare, decode, refresh the token,
 * upload, report the outcome to the sidecar, and only then call the caller's done. The upload
 * itself blocks, so it runs inside run_blocking. A failed upload ends either as a result with ok
 * false or as an UploadFailure, and both carry the number of sessions already accepted, because
 * those cannot be taken back here.
 */
#include "api/skyswitch/fax_send.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "api/api_credentials.h"
#include "api/fax_sidecar_contract.h"
#include "api/skyswitch/fax_records.h"
#include "api/skyswitch/fax_urls.h"
#include "api/skyswitch/skyswitch_request.h"
#include "auth/auth_state.h"
#include "auth/bearer.h"
#include "common/event_sink.h"
#include "common/log.h"
#include "config/config_store.h"
#include "sidecar/sidecar_client.h"
#include "state/app_state.h"

namespace quorvel::skyswitch {

namespace {

constexpr std::string_view kApiLog = "quorvel::fax_api";
constexpr std::string_view kCommandLog = "quorvel::commands::fax";
// Counted in characters, not bytes; it limits the part of a refusal's body that goes into the
// error text.
constexpr std::size_t kRefusalChars = 300;

// The characters HTTP allows in a token. Space, '/', ';', '=' and '"' are not among them, which is
// what lets media_type_error find the separators.
bool is_tchar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Returns the starting position unchanged when no token begins there; callers compare the two to
// detect an empty name or value.
std::size_t token_end(std::string_view s, std::size_t at) {
    while (at < s.size() && is_tchar(s[at])) ++at;
    return at;
}

std::size_t skip_ows(std::string_view s, std::size_t at) {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) ++at;
    return at;
}

// Reads until end of file without asking for the size first. An empty file is a success with empty
// data.
tl::expected<std::string, std::string> read_whole_file(const std::string& path) {
    auto os_error = [] { return std::error_code(errno, std::generic_category()).message(); };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return tl::unexpected(os_error());
    std::string data;
    char buffer[64 * 1024];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            // A signal interrupted the read before any data arrived, so the same read is tried
            // again.
            if (errno == EINTR) continue;
            // The message is taken before the descriptor is closed, since close may overwrite
            // errno.
            std::string error = os_error();
            ::close(fd);
            return tl::unexpected(std::move(error));
        }
        // A read may deliver less than the buffer holds, so only the bytes received are appended.
        data.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

// For failures that still count as an ordinary result: ok is false, and the counts show how far
// the upload got.
SendFaxResult in_band_failure(const PreparedSendPlan& plan, std::uint64_t sent, std::string error) {
    return SendFaxResult{false, sent, plan.sessions.size(), std::move(error), plan.outbox_key};
}

// Tells the sidecar's outbox how the send ended, then runs `then` whatever it answered.
void report(const std::shared_ptr<SidecarClient>& sidecar,
            const fax_sidecar::RecordSendResultParams& params, bool log_failure,
            std::function<void()> then) {
    sidecar->request_async(
        fax_sidecar::kRecordSendResult, fax_sidecar::record_send_result_params(params),
        fax_sidecar::kRecordSendResultTimeout,
        [log_failure, then = std::move(then)](SidecarOutcome answer) {
            // A failed report does not change the outcome of the fax. The paths that already end
            // in an error pass log_failure as false and skip this message.
            if (!answer && log_failure) {
                log::warn(kCommandLog, "record_send_result failed (non-fatal): {}",
                          sidecar_error_message(answer.error()));
            }
            then();
        });
}

}  // namespace

OrderedJson send_fax_result_json(const SendFaxResult& r) {
    OrderedJson j = OrderedJson::object();
    j["ok"] = r.ok;
    j["sessions_sent"] = r.sessions_sent;
    j["sessions_total"] = r.sessions_total;
    // The key is always written, as null when there is no error. The fax id is not part of this
    // JSON.
    j["error"] = r.error ? OrderedJson(*r.error) : OrderedJson(nullptr);
    j["outbox_key"] = r.outbox_key;
    return j;
}

// Returns the reason a media type is malformed, or nullopt when it is well formed. For
// "application/pdf; name=x" the type ends at 11, the subtype at 15, the name runs from 17 to 21
// and the value ends at 23, the end of the text. Positions in the messages are byte offsets from
// zero.
std::optional<std::string> media_type_error(std::string_view mime) {
    std::size_t at = token_end(mime, 0);
    if (at == 0) return "missing the type before '/'";
    if (at >= mime.size() || mime[at] != '/') return "missing '/' between type and subtype";
    const std::size_t sub = at + 1;
    at = token_end(mime, sub);
    if (at == sub) return "missing the subtype after '/'";
    while (true) {
        at = skip_ows(mime, at);
        if (at == mime.size()) return std::nullopt;
        // After the subtype or a value only blanks, a ';' or the end may follow: "text/plain
        // charset=x" fails at position 11.
        if (mime[at] != ';') return fmt::format("unexpected character at position {}", at);
        at = skip_ows(mime, at + 1);
        if (at == mime.size()) return std::nullopt;  // a trailing ";" is tolerated
        const std::size_t name = at;
        at = token_end(mime, at);
        if (at == name) return fmt::format("invalid parameter name at position {}", name);
        if (at >= mime.size() || mime[at] != '=')
            return fmt::format("missing '=' at position {}", at);
        ++at;
        // A quoted value may hold blanks and semicolons, so it is scanned up to its closing quote
        // and not as a token.
        if (at < mime.size() && mime[at] == '"') {
            ++at;
            while (at < mime.size() && mime[at] != '"') {
                // Steps over a backslash so that an escaped quote does not end the value. The
                // character after it is still checked, so an escaped line break is refused too.
                if (mime[at] == '\\') ++at;
                if (at < mime.size() && (mime[at] == '\r' || mime[at] == '\n')) {
                    return fmt::format("line break in quoted value at position {}", at);
                }
                ++at;
            }
            // A backslash as the very last byte leaves the position one past the end, hence the
            // comparison with >= and not ==.
            if (at >= mime.size()) return "unterminated quoted parameter value";
            ++at;
        } else {
            const std::size_t value = at;
            at = token_end(mime, at);
            // An unquoted value must not be empty: "a/b; c=" fails at position 7.
            if (at == value) return fmt::format("invalid parameter value at position {}", value);
        }
    }
}

// Cuts only where a new character starts, so a UTF-8 sequence is not split. With a limit of 2,
// "aéb" is cut before byte 3 and gives "aé", which is three bytes.
std::string first_chars(std::string_view text, std::size_t max_chars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A character starts at every byte that is not a UTF-8 continuation byte.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (chars == max_chars) return std::string(text.substr(0, i));
            ++chars;
        }
    }
    return std::string(text);
}

// Stops at the first failure. An unreadable file or an HTTP refusal comes back as a result with ok
// false, while missing credentials, a malformed media type or a failed connection come back as an
// UploadFailure.
tl::expected<SendFaxResult, UploadFailure> upload_fax_sessions(const PreparedSendPlan& plan,
                                                               const AppState& state) {
    // Read at the start of the upload, after send_fax has tried to refresh the token, so the
    // current one is used.
    const ApiCredentials creds = read_api_credentials(*state.auth);
    if (!creds.bearer_token) return tl::unexpected(UploadFailure{ApiError::no_bearer_token(), 0});
    // The fax user named in the plan takes precedence over the one in the credentials.
    std::string fax_user = !plan.fax_user.empty() ? plan.fax_user : creds.fax_user.value_or("");
    if (fax_user.empty()) return tl::unexpected(UploadFailure{ApiError::no_fax_user(), 0});

    const std::string url = fax_send_url(state.http->fax_api_base_url(), fax_user);
    const std::size_t total = plan.sessions.size();
    std::uint64_t accepted = 0;
    std::string fax_id;
    for (std::size_t i = 0; i < total; ++i) {
        const auto& session = plan.sessions[i];
        // Each session gets its own form, and its files are read whole into memory just before
        // that session is sent.
        MultipartForm form;
        form.text("caller_id", plan.caller_digits);
        form.text("destination", plan.dest_digits);
        for (std::size_t f = 0; f < session.files.size(); ++f) {
            const auto& file = session.files[f];
            auto data = read_whole_file(file.path);
            if (!data) {
                return in_band_failure(
                    plan, accepted, fmt::format("Failed to read {}: {}", file.path, data.error()));
            }
            // Checked before the file joins the form, so a malformed type stops this session
            // before its upload; the sessions before it have already gone out.
            if (auto bad = media_type_error(file.mime)) {
                return tl::unexpected(UploadFailure{
                    ApiError::unexpected(fmt::format("invalid mime {}: {}", file.mime, *bad)),
                    accepted});
            }
            // The index restarts with every session, so each form numbers its parts from
            // filename[0].
            form.file(fmt::format("filename[{}]", f), file.name, file.mime, std::move(*data));
        }
        log::info(kApiLog, "send_fax: uploading session {}/{} ({} files)", i + 1, total,
                  session.files.size());
        auto response = send_authorized(skyswitch_upload(state.http, url, std::move(form)));
        std::uint16_t status = 0;
        std::string body;
        if (response && response->ok()) {
            ++accepted;
            // The first id found stands for the whole fax, even when it was sent in several
            // sessions. A later reply is consulted only while none has named one.
            if (fax_id.empty()) fax_id = sent_fax_id(response->text());
            log::info(kApiLog, "send_fax: session {}/{} accepted", i + 1, total);
            continue;
        }
        // A refusal arrives either as a response that is not ok or as an error of kind HttpStatus.
        // Both are reduced to a status and a body; other errors have neither and leave as an
        // UploadFailure.
        if (response) {
            status = response->status;
            body = response->text();
        } else if (response.error().kind == HttpError::Kind::HttpStatus) {
            status = response.error().status;
            body = std::move(response.error().body);
        } else {
            return tl::unexpected(
                UploadFailure{api_error_from_http(std::move(response.error())), accepted});
        }
        log::error(kApiLog, "send_fax session {}/{}: HTTP {} {}", i + 1, total, status, body);
        return in_band_failure(
            plan, accepted, fmt::format("HTTP {}: {}", status, first_chars(body, kRefusalChars)));
    }
    // A plan without sessions would also get here with ok true, which is why send_fax turns such
    // plans away beforehand.
    return SendFaxResult{true, accepted, total, std::nullopt, plan.outbox_key, std::move(fax_id)};
}

// Returns before the fax is sent. The callbacks hold shared pointers to the state, the sidecar
// client and the event sink, which keeps them alive until the chain ends. Each branch finishes by
// calling done, directly or through record.
void send_fax(std::shared_ptr<const AppState> state, std::shared_ptr<SidecarClient> sidecar,
              std::shared_ptr<EventSink> app, SendFaxArgs args, RunBlocking run_blocking,
              std::function<void(SendFaxOutcome)> done) {
    log::info(kCommandLog, "send_fax: recipient={}, caller_id={}, files={}, include_cover={}",
              args.recipient, args.caller_id, args.files.size(), args.include_cover);
    // Built as a separate step because args is moved into the callback in the call below.
    Json params =
        fax_sidecar::prepare_send_params({args.recipient, args.files, args.caller_id,
                                          args.include_cover, args.cover_attn, args.cover_memo});
    sidecar->request_async(
        fax_sidecar::kPrepareSend, std::move(params), fax_sidecar::kPrepareSendTimeout,
        [state, sidecar, app, args = std::move(args), run_blocking, done](SidecarOutcome answer) {
            // Until a plan is decoded there is no outbox key to report under, so these first two
            // failures go straight to done.
            if (!answer) {
                return done(tl::unexpected(
                    fmt::format("prepare_send failed: {}", sidecar_error_message(answer.error()))));
            }
            auto decoded = decode_send_plan(*answer);
            if (!decoded) {
                return done(tl::unexpected(
                    fmt::format("prepare_send response decode: {}", decoded.error())));
            }
            auto plan = std::make_shared<const PreparedSendPlan>(std::move(*decoded));
            const std::uint64_t total = plan->sessions.size();
            // Gathers what all the reports of this send share, leaving each branch to supply only
            // its outcome and what follows the report.
            auto record = [sidecar, plan, recipient = args.recipient, total](
                              std::optional<std::string> error, bool ok, std::uint64_t sent,
                              bool log_failure, std::string fax_id, std::function<void()> then) {
                report(sidecar,
                       {std::move(error), ok, plan->outbox_key, recipient, plan->temp_paths, sent,
                        total, std::move(fax_id)},
                       log_failure, std::move(then));
            };

            if (!plan->ok || plan->sessions.empty()) {
                // A plan without sessions would upload nothing, so it must not be reported as
                // sent.
                std::string error =
                    !plan->ok ? plan->error.value_or("prepare_send failed") : kNothingToSend;
                return record(error, false, 0, false, {},
                              [done, error] { done(tl::unexpected(error)); });
            }

            // The token request, the file reads and the uploads all wait for their results, so
            // they are kept out of the sidecar's callback.
            run_blocking([state, app, plan, total, record, done] {
                // A failed refresh does not stop the send, since the existing token may still be
                // accepted; if it is not, the upload reports that.
                if (auto refreshed =
                        retrieve_skyswitch_token(*state->auth, *state->global, state->http);
                    !refreshed) {
                    log::warn(kCommandLog,
                              "Token refresh before send_fax failed: {} (continuing with existing "
                              "token)",
                              auth_error_message(refreshed.error()));
                }

                // The sink may be null. The event goes out once, before the first session, with
                // session 0 of the total.
                if (app != nullptr) {
                    OrderedJson progress = OrderedJson::object();
                    progress["session"] = 0;
                    progress["total"] = total;
                    (void)app->emit("send_progress", progress);
                }

                auto outcome = upload_fax_sessions(*plan, *state);
                if (!outcome) {
                    std::string error = api_error_message(outcome.error().error);
                    // The count of accepted sessions goes into the report, so a send that broke
                    // off halfway can be told from one that never started.
                    return record(error, false, outcome.error().sessions_sent, false, {},
                                  [done, error] { done(tl::unexpected(error)); });
                }
                // Shared because the result is read for the report first and moved to the caller
                // later. A refusal during upload also takes this path, so done may receive a
                // result whose ok is false.
                auto result = std::make_shared<SendFaxResult>(std::move(*outcome));
                record(result->error, result->ok, result->sessions_sent, true, result->fax_id,
                       [done, result] { done(std::move(*result)); });
            });
        });
}

}  // namespace quorvel::skyswitch
