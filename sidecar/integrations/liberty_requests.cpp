#include "integrations/liberty_requests.h"

#include <sodium.h>

#include <charconv>
#include <fstream>
#include <optional>

#include <fmt/format.h>
#include <asio/ip/address.hpp>

#include "common/base64.h"
#include "config/number_list.h"
#include "integrations/integration_job.h"
#include "logging/sidecar_log.h"
#include "platform/data_protection.h"
#include "send/attachments.h"
#include "send/send_service.h"
#include "settings/sidecar_config.h"

namespace quorvel::fax_sidecar {

namespace {

constexpr std::string_view kTarget = "fax_sidecar::libertyrx";

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // A trailing carriage return is dropped along with blanks.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

HttpAnswer error_answer(int status, std::string text) {
    return HttpAnswer{status, Json{{"error", std::move(text)}}};
}

// Covers the statuses answered in this program's LibertyRx code; another one still gives a valid
// status line, with "Error" as its text.
const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 202:
            return "Accepted";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 411:
            return "Length Required";
        case 413:
            return "Content Too Large";
        case 503:
            return "Service Unavailable";
        default:
            return "Error";
    }
}

// The saved key, unprotected; empty when none is saved. A saved key that cannot be unprotected
// (another machine's, or the machine key is gone) is an error of its own: the pharmacy system
// must hear that the key has to be entered again, not that its key is wrong.
tl::expected<std::string, std::string> saved_api_key(const SidecarConfig& config) {
    Json stored = config.device().get("Integrations", "liberty_api_key_enc", nullptr);
    if (!stored.is_string() || stored.get<std::string>().empty()) return std::string();
    auto key = dpapi_decrypt(stored.get<std::string>());
    if (!key) return tl::unexpected(dpapi_error_message(key.error()));
    return *key;
}

// sodium_memcmp takes the same time wherever the bytes differ. It reads a.size() bytes from both,
// so the lengths have to be compared first.
bool same_secret(std::string_view a, std::string_view b) {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

// Reads the request line, then headers up to the blank line. In "POST /fax HTTP/1.1" the spaces
// are at 4 and 9, which gives the method "POST" and the target "/fax". Anything malformed yields
// nullopt, which the listener answers with 400.
std::optional<HttpHead> parse_http_head(std::string_view text) {
    HttpHead head;
    size_t eol = text.find("\r\n");
    if (eol == std::string_view::npos) return std::nullopt;
    std::string_view line = text.substr(0, eol);
    size_t sp1 = line.find(' ');
    // A missing first space is passed on as npos; npos + 1 would wrap to 0 and search from the
    // start again.
    size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || !line.substr(sp2 + 1).starts_with("HTTP/1.")) {
        return std::nullopt;
    }
    head.method = std::string(line.substr(0, sp1));
    head.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    text.remove_prefix(eol + 2);
    while (!text.empty()) {
        eol = text.find("\r\n");
        std::string_view h = text.substr(0, eol);
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 2);
        if (h.empty()) break;
        size_t colon = h.find(':');
        // A line without a colon, or with nothing before it, spoils the whole head.
        if (colon == std::string_view::npos || colon == 0) return std::nullopt;
        // Names are stored in lower case, so lookups here and in the listener must use lower case.
        // The split is at the first colon, which keeps "localhost:80" whole as a value. A repeated
        // header replaces the earlier one.
        head.headers[lower(trim(h.substr(0, colon)))] = std::string(trim(h.substr(colon + 1)));
    }
    return head;
}

// The length is taken from the serialized text in bytes, so it matches what follows the blank
// line.
std::string http_response_bytes(const HttpAnswer& answer) {
    const std::string body = json_text(answer.body);
    return fmt::format(
        "HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n"
        "Connection: close\r\n\r\n{}",
        answer.status, reason(answer.status), body.size(), body);
}

// An empty list admits every address. Otherwise the comparison is between parsed addresses, not
// text, so different spellings of one IPv6 address match. A peer that does not parse is refused.
bool peer_allowed(std::string_view allowed_ips, std::string_view peer) {
    auto entries = split_number_list(allowed_ips);
    if (entries.empty()) return true;
    std::error_code ec;
    auto peer_addr = asio::ip::make_address(std::string(peer), ec);
    if (ec) return false;
    // An IPv4 client can appear in IPv6-mapped form, which would not equal the plain IPv4 entry in
    // the list.
    if (peer_addr.is_v6() && peer_addr.to_v6().is_v4_mapped()) {
        peer_addr = asio::ip::make_address_v4(asio::ip::v4_mapped, peer_addr.to_v6());
    }
    for (const auto& e : entries) {
        auto allowed = asio::ip::make_address(e, ec);
        // An entry that is no single address, such as a subnet, fails to parse and matches
        // nothing; the others still count.
        if (!ec && allowed == peer_addr) return true;
    }
    return false;
}

LibertyRequests::LibertyRequests(SidecarConfig& config, Reopenable<SendService>* sender,
                                 TempFiles* temp, std::shared_ptr<Clock> clock)
    : config_(config), sender_(sender), temp_(temp), clock_(std::move(clock)) {
    if (!clock_) clock_ = SystemClock::shared();
}

bool LibertyRequests::admits(std::string_view peer) const {
    if (peer_allowed(config_.settings().libertyrx_allowed_ips, peer)) return true;
    slog::warn(kTarget, "refused a connection from {}: not an allowed address", peer);
    return false;
}

// Returns nullopt when the body may be read, else the answer to send. Path and method come before
// the key, so a wrong path does not count as a key failure. The listener converts the
// content-length without checking it again, so that must be valid whenever this returns nullopt.
std::optional<HttpAnswer> LibertyRequests::check_head(const HttpHead& head, std::string_view peer) {
    // Checked again: the allowed addresses may have changed since the connection was accepted.
    if (!admits(peer)) return error_answer(403, std::string(kRefusedAddressText));
    if (head.target != "/fax") return error_answer(404, "the only path is /fax");
    if (head.method != "POST") return error_answer(405, "use POST");
    auto saved = saved_api_key(config_);
    if (!saved) {
        slog::warn(kTarget, "refused a request from {}: the saved API key cannot be read: {}", peer,
                   saved.error());
        return error_answer(503,
                            "the API key saved in Quorvel cannot be read on this computer; "
                            "enter it again in Quorvel's settings");
    }
    const std::string key = std::move(*saved);
    if (key.empty()) {
        slog::warn(kTarget, "refused a request from {}: no API key is saved", peer);
        return error_answer(503, "no API key is configured in Quorvel");
    }
    const auto now = clock_->steady_now();
    {
        std::lock_guard guard(lock_);
        auto failed = key_failures_.find(peer);
        // During the lockout even the right key is refused, and further tries are not counted.
        if (failed != key_failures_.end() && now < failed->second.locked_until) {
            return error_answer(401, "too many invalid API keys; try again in a minute");
        }
    }
    auto given = head.headers.find("x-api-key");
    // A missing key counts as a failure just like a wrong one.
    if (given == head.headers.end() || !same_secret(given->second, key)) {
        slog::warn(kTarget, "refused a request from {}: wrong or missing API key", peer);
        std::lock_guard guard(lock_);
        KeyFailures& failed = key_failures_[std::string(peer)];
        if (++failed.count >= kMaxKeyFailures) {
            // Starting again from 0 gives the address a full set of tries once the lockout is
            // over.
            failed.count = 0;
            failed.locked_until = now + kKeyLockout;
            slog::warn(kTarget, "{} wrong API keys in a row from {}: refused for {} s",
                       kMaxKeyFailures, peer, kKeyLockout.count());
        }
        return error_answer(401, "invalid API key");
    }
    {
        std::lock_guard guard(lock_);
        // Forgetting earlier failures makes the limit apply to failures in a row. The address is
        // recorded as a sender at this point, even if the length below is then refused.
        key_failures_.erase(std::string(peer));
        senders_.insert(std::string(peer));
    }
    auto length = head.headers.find("content-length");
    if (length == head.headers.end()) return error_answer(411, "Content-Length is required");
    std::size_t n = 0;
    auto [end, ec] =
        std::from_chars(length->second.data(), length->second.data() + length->second.size(), n);
    // The whole value must be digits: "12a" stops before the end, and an empty, signed or
    // overflowing value also gives 400.
    if (ec != std::errc() || end != length->second.data() + length->second.size()) {
        return error_answer(400, "bad Content-Length");
    }
    if (n > kLibertyMaxBodyBytes) return error_answer(413, "the request is too large");
    return std::nullopt;
}

HttpAnswer LibertyRequests::take(const HttpHead&, std::string_view body, std::string_view peer) {
    tl::expected<SendService*, std::string> sender = tl::unexpected(std::string());
    if (sender_ != nullptr) sender = sender_->get();
    if (!sender || temp_ == nullptr) return error_answer(503, "the outbox is not available");
    Json j = Json::parse(body, nullptr, false);
    if (!j.is_object()) return error_answer(400, "the body must be a JSON object");
    auto text = [&](const char* key) {
        auto it = j.find(key);
        return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string to = text("to_number");
    if (ten_digit_number(to).empty()) {
        return error_answer(400, fmt::format("to_number \"{}\" is not a 10-digit fax number", to));
    }
    auto document = base64_decode(text("document"));
    if (!document || !document->starts_with("%PDF-")) {
        return error_answer(400, "document must be a PDF in base64");
    }
    auto file = temp_->make("liberty", ".pdf");
    if (!file) return error_answer(503, file.error());
    {
        std::ofstream out(*file, std::ios::binary | std::ios::trunc);
        out.write(document->data(), static_cast<std::streamsize>(document->size()));
        if (!out) {
            temp_->remove(file->string());
            return error_answer(503, "the document could not be stored");
        }
    }
    IntegrationFax fax{"liberty", to, text("caller_id"), *file};
    auto job = make_integration_job(fax, config_, *temp_, clock_->now());
    if (!job) {
        temp_->remove(file->string());
        return error_answer(job.error() == kNoCallerError ? 503 : 400, job.error());
    }
    if (auto queued = (*sender)->queue_job(*job); !queued) {
        for (const Json& p : job->temp_paths) temp_->remove(p.get<std::string>());
        return error_answer(503, queued.error());
    }
    slog::info(kTarget, "queued {} to {} from {} ({})", job->key, job->dest, peer, job->status);
    return HttpAnswer{202, Json{{"id", job->key}, {"status", job->status}}};
}

// Returns a copy made under the lock, so the caller can walk it while new requests add senders.
std::vector<std::string> LibertyRequests::known_senders() const {
    std::lock_guard guard(lock_);
    return {senders_.begin(), senders_.end()};
}

}  // namespace quorvel::fax_sidecar
