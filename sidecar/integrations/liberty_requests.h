#pragma once
// What the LibertyRx listener accepts, apart from its sockets. One request form:
//
//   POST /fax HTTP/1.1
//   X-API-Key: <the API key saved in Quorvel's settings>
//   Content-Type: application/json
//   {"to_number": "4055550134", "document": "<base64 of a PDF>", "caller_id": "<optional>"}
//
// Answers are JSON: 202 {"id", "status"} when the fax is in the outbox, else {"error"} with
// 400 (bad request), 401 (wrong or missing key), 403 (address not allowed), 404, 405, 411, 413,
// or 503 (no key saved, outbox unavailable). The key is compared in constant time and never
// logged or echoed. The key is short, so an address that gives a wrong one kMaxKeyFailures times
// in a row is refused for kKeyLockout before its key is even looked at.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "util/reopenable.h"

namespace quorvel::fax_sidecar {

class SidecarConfig;
class SendService;
class TempFiles;

inline constexpr std::size_t kLibertyMaxHeadBytes = 16 * 1024;
inline constexpr std::size_t kLibertyMaxBodyBytes = 32 * 1024 * 1024;
inline constexpr int kMaxKeyFailures = 10;
inline constexpr std::chrono::seconds kKeyLockout{60};

struct HttpHead {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
};

// The request line and headers (up to the blank line); nothing when they are malformed.
std::optional<HttpHead> parse_http_head(std::string_view text);

struct HttpAnswer {
    int status = 200;
    Json body = Json::object();
};

// The full response bytes, closing the connection.
std::string http_response_bytes(const HttpAnswer& answer);

// `libertyrx_allowed_ips` as a list; a blank text allows every address, a text of only
// unusable entries allows none.
bool peer_allowed(std::string_view allowed_ips, std::string_view peer);

// What a peer that is not on the allowed list is told.
inline constexpr std::string_view kRefusedAddressText = "this address may not send faxes here";

class LibertyRequests {
  public:
    LibertyRequests(SidecarConfig& config, Reopenable<SendService>* sender, TempFiles* temp,
                    std::shared_ptr<Clock> clock);

    // Whether `peer` may connect at all (`libertyrx_allowed_ips`); a refusal is logged.
    bool admits(std::string_view peer) const;
    // Checks a request's head before its body is read: a refusal, or nothing to go on.
    std::optional<HttpAnswer> check_head(const HttpHead& head, std::string_view peer);
    // Takes the fax of a request whose head passed.
    HttpAnswer take(const HttpHead& head, std::string_view body, std::string_view peer);

    // Addresses that sent requests with the right key during this run.
    std::vector<std::string> known_senders() const;

  private:
    SidecarConfig& config_;
    Reopenable<SendService>* sender_;
    TempFiles* temp_;
    std::shared_ptr<Clock> clock_;
    mutable std::mutex lock_;
    std::set<std::string> senders_;
    struct KeyFailures {
        int count = 0;
        std::chrono::steady_clock::time_point locked_until{};
    };
    std::map<std::string, KeyFailures, std::less<>> key_failures_;
};

}  // namespace quorvel::fax_sidecar
