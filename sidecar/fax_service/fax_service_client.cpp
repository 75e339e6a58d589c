#include "fax_service/fax_service_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "api/skyswitch/fax_urls.h"
#include "config/service_settings.h"
#include "logging/sidecar_log.h"
#include "server/core_client.h"
#include "settings/sidecar_config.h"

namespace quorvel::fax_sidecar {

namespace {

constexpr std::string_view kTarget = "fax_sidecar::fax_service";
// These are upper limits for single waits, not for a whole call: one get may use several of them
// in turn, and its budget bounds the sum.
constexpr auto kCoreTimeout = std::chrono::seconds(10);
constexpr auto kRefreshTimeout = std::chrono::seconds(30);
constexpr auto kRequestTimeout = std::chrono::seconds(60);
constexpr auto kConnectTimeout = std::chrono::seconds(15);
constexpr auto kUploadTimeout = std::chrono::seconds(300);

// libcurl hands over the body in pieces that are not null-terminated, so each is appended by
// length. Returning anything but the full count would make it abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// The form fields of one fax. The files are only pointed to, so the caller's vector must outlive
// the request.
struct Upload {
    std::string caller_id;
    std::string destination;
    const std::vector<FaxServiceClient::UploadFile>* files = nullptr;
};

tl::expected<HttpReply, std::string> perform(const std::string& url, const std::string& token,
                                             std::chrono::milliseconds timeout,
                                             const Upload* upload = nullptr) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return tl::unexpected(std::string("could not start an HTTP request"));
    HttpReply reply;
    std::string auth = "Authorization: Bearer " + token;
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(nullptr, auth.c_str()), curl_slist_free_all);
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(
        c, CURLOPT_CONNECTTIMEOUT_MS,
        static_cast<long>(std::min<std::chrono::milliseconds>(timeout, kConnectTimeout).count()));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // A redirect could carry the token to another host: follow none.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    std::unique_ptr<curl_mime, decltype(&curl_mime_free)> mime(nullptr, curl_mime_free);
    if (upload != nullptr) {
        mime.reset(curl_mime_init(c));
        auto text_part = [&](const char* name, const std::string& value) {
            curl_mimepart* part = curl_mime_addpart(mime.get());
            curl_mime_name(part, name);
            curl_mime_data(part, value.c_str(), CURL_ZERO_TERMINATED);
        };
        text_part("caller_id", upload->caller_id);
        text_part("destination", upload->destination);
        for (size_t i = 0; i < upload->files->size(); ++i) {
            const auto& f = (*upload->files)[i];
            curl_mimepart* part = curl_mime_addpart(mime.get());
            curl_mime_name(part, fmt::format("filename[{}]", i).c_str());
            if (curl_mime_filedata(part, f.path.c_str()) != CURLE_OK) {
                return tl::unexpected(fmt::format("cannot read {}", f.path));
            }
            curl_mime_filename(part, f.name.c_str());
            curl_mime_type(part, f.mime.c_str());
        }
        curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
    }
    CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        return tl::unexpected(fmt::format("fax service unreachable: {}", curl_easy_strerror(rc)));
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
    char* type = nullptr;
    curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type);
    if (type != nullptr) reply.content_type = type;
    return reply;
}

}  // namespace

std::string http_status_text(long status) {
    if (status == 401) return "the fax service refused the account's token (401)";
    if (status == 403) return "the fax service refused access (403)";
    if (status == 404) return "not found on the fax service (404)";
    return fmt::format("the fax service answered HTTP {}", status);
}

FaxServiceClient::FaxServiceClient(CoreClient& core, const SidecarConfig& config)
    : core_(core), config_(config) {}

std::string FaxServiceClient::base_url() const {
    return service_base_url(Service::FaxApi, &config_.global());
}

// Asks the core on each call and keeps nothing. A missing, non-text or empty fax_user gives the
// same error.
tl::expected<std::string, std::string> FaxServiceClient::fax_user(const CallBudget& budget) {
    auto wait = budget.next(kCoreTimeout);
    if (!wait) return tl::unexpected(std::string(kNoTimeLeftText));
    auto state = core_.call("auth.get_state", Json::object(), *wait);
    if (!state) return tl::unexpected(fmt::format("account state unavailable: {}", state.error()));
    const Json& user = (*state)["fax_user"];
    if (!user.is_string() || user.get<std::string>().empty()) {
        return tl::unexpected(std::string("no fax user is set for this account"));
    }
    return user.get<std::string>();
}

// The token is not cached here, which is what lets a second call after a refresh pick up the new
// one.
tl::expected<std::string, std::string> FaxServiceClient::bearer(const CallBudget& budget) {
    auto wait = budget.next(kCoreTimeout);
    if (!wait) return tl::unexpected(std::string(kNoTimeLeftText));
    auto answer = core_.call("auth.get_bearer", Json::object(), *wait);
    if (!answer) return tl::unexpected(fmt::format("no fax-service token: {}", answer.error()));
    const Json& token = (*answer)["token"];
    if (!token.is_string() || token.get<std::string>().empty()) {
        return tl::unexpected(std::string("not signed in to the fax service"));
    }
    return token.get<std::string>();
}

tl::expected<std::string, std::string> FaxServiceClient::checked(const std::string& url) const {
    // Nothing goes to an address nobody configured, or that the unreadable settings may name.
    if (auto refused = service_refusal(Service::FaxApi, &config_.global())) {
        return tl::unexpected(std::move(*refused));
    }
    const std::string base = base_url();
    if (auto usable = check_service_url(base); !usable) return tl::unexpected(usable.error());
    if (!skyswitch::same_origin(url, base)) {
        slog::warn(kTarget, "refusing to send the account's token to {}", url);
        return tl::unexpected(std::string("the address is not on the fax service"));
    }
    return url;
}

tl::expected<HttpReply, std::string> FaxServiceClient::get(const std::string& url,
                                                           const CallBudget& budget) {
    if (auto ok = checked(url); !ok) return tl::unexpected(ok.error());
    const auto attempt = [&]() -> tl::expected<HttpReply, std::string> {
        auto token = bearer(budget);
        if (!token) return tl::unexpected(token.error());
        // Taken after the token call, so the time that call used is already gone. With 20 seconds
        // left the transfer gets 20 instead of 60; an early failure such as a refused connection
        // keeps its own message.
        auto wait = budget.next(kRequestTimeout);
        if (!wait) return tl::unexpected(std::string(kNoTimeLeftText));
        auto reply = perform(url, *token, *wait);
        // A transfer cut short by the budget rather than by its own limit.
        if (!reply && *wait < kRequestTimeout && !budget.next(kRequestTimeout)) {
            return tl::unexpected(std::string(kNoTimeLeftText));
        }
        return reply;
    };
    auto reply = attempt();
    if (!reply || reply->status != 401) return reply;
    slog::info(kTarget, "fax service answered 401; asking the core for a fresh token");
    auto wait = budget.next(kRefreshTimeout);
    // If there is no time for a refresh, or it fails, the caller gets the original 401 reply,
    // which http_status_text can explain, rather than an error about the refresh.
    if (!wait) return reply;
    auto refreshed = core_.call("auth.request_refresh", Json::object(), *wait);
    if (!refreshed) return reply;
    // There is no further loop: a second 401 goes back to the caller as it is.
    return attempt();
}

// Sends a fax and returns the raw reply, so the caller has to check the status. Only a 401 leads
// to a second upload. After a broken transfer nothing is sent again, because the service may
// already have accepted the fax and a repeat could send it twice. The retry builds the form anew
// and reads the files from disk again, so they must still be there.
tl::expected<HttpReply, std::string> FaxServiceClient::post_fax(
    const std::string& url, const std::string& caller_id, const std::string& destination,
    const std::vector<UploadFile>& files) {
    if (auto ok = checked(url); !ok) return tl::unexpected(ok.error());
    Upload upload{caller_id, destination, &files};
    auto token = bearer();
    if (!token) return tl::unexpected(token.error());
    auto reply = perform(url, *token, kUploadTimeout, &upload);
    if (!reply || reply->status != 401) return reply;
    auto refreshed = core_.call("auth.request_refresh", Json::object(), kRefreshTimeout);
    if (!refreshed) return reply;
    token = bearer();
    if (!token) return tl::unexpected(token.error());
    return perform(url, *token, kUploadTimeout, &upload);
}

tl::expected<Json, std::string> FaxServiceClient::get_json(const std::string& url,
                                                           const CallBudget& budget) {
    auto reply = get(url, budget);
    if (!reply) return tl::unexpected(reply.error());
    if (reply->status < 200 || reply->status >= 300) {
        return tl::unexpected(http_status_text(reply->status));
    }
    // With exceptions switched off, bad input comes back as a discarded value. An empty body is
    // bad input too, so a 204 answer ends in this error.
    Json parsed = Json::parse(reply->body, nullptr, false);
    if (parsed.is_discarded()) return tl::unexpected(std::string("the fax service sent no JSON"));
    return parsed;
}

tl::expected<std::string, std::string> FaxServiceClient::get_pdf(const std::string& url,
                                                                 const CallBudget& budget) {
    auto reply = get(url, budget);
    if (!reply) return tl::unexpected(reply.error());
    if (reply->status < 200 || reply->status >= 300) {
        return tl::unexpected(http_status_text(reply->status));
    }
    // A success status does not prove the content: an HTML page sent with 200 is turned away here.
    // The marker must be at the very first byte.
    if (reply->body.rfind("%PDF", 0) != 0) {
        return tl::unexpected(std::string("the fax service sent something that is not a PDF"));
    }
    return std::move(reply->body);
}

}  // namespace quorvel::fax_sidecar
