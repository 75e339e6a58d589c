/*
 * Downloads one URL into memory with libcurl, under limits on size, total time and stalls. The
 * transfer blocks the calling thread, and the request's callbacks run on that thread. The
 * callbacks record why they stopped in Transfer, because libcurl's result code alone cannot tell a
 * refused status from an oversized body.
 */
#include "update/update_fetch.h"

#include <curl/curl.h>

#include <memory>

#include <fmt/format.h>

#include "common/service_urls.h"
#include "common/version.h"

namespace quorvel {

namespace {

// Borrows the request and the curl handle; both have to outlive the transfer.
struct Transfer {
    const FetchRequest* request;
    CURL* curl;
    std::string body;
    bool started = false;
    bool too_large = false;
    long refused_status = 0;  // an answer other than 2xx: its body is not wanted

    // Reports the start once, however many chunks arrive. Length stays -1 when the server
    // announces none, and on_started then gets nullopt.
    void start() {
        if (started) return;
        started = true;
        curl_off_t length = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length >= 0 && static_cast<std::uint64_t>(length) > request->max_bytes) {
            too_large = true;
        }
        if (request->on_started) {
            request->on_started(length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
        }
    }
};

std::size_t on_data(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t len = size * n;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        t->refused_status = status;
        return CURL_WRITEFUNC_ERROR;
    }
    t->start();
    // Checked before appending, so the body never exceeds the limit even when no length was
    // announced: with 90 bytes held and 100 allowed, a chunk of 16 is refused and the body stays
    // at 90.
    if (t->too_large || t->body.size() + len > t->request->max_bytes) {
        t->too_large = true;
        return CURL_WRITEFUNC_ERROR;
    }
    t->body.append(data, len);
    if (t->request->on_chunk && len > 0) t->request->on_chunk(len);
    return len;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* t = static_cast<Transfer*>(user);
    // A nonzero return makes libcurl abort. It also calls this while no data arrives, so a stalled
    // transfer can be cancelled.
    return t->request->cancel != nullptr && t->request->cancel->load() ? 1 : 0;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

tl::expected<FetchResult, std::string> fetch(const FetchRequest& request) {
    if (auto usable = check_service_url(request.url); !usable) {
        return tl::unexpected(fmt::format("{}: {}", request.url, usable.error()));
    }
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return tl::unexpected(std::string("cannot start an HTTP transfer"));
    Transfer t{&request, curl.get()};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    // Redirects may lead only to https, even when the first URL was plain http.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // Keeps libcurl's timeouts from using signals, which would disturb a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Quorvel/" QUORVEL_VERSION);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(request.total_timeout.count()));
    // Fewer than 1 byte per second for the whole stall time ends the transfer, separately from the
    // total limit.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_timeout.count()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    // Progress reports are off by default; without this line on_progress would not run and cancel
    // would have no effect.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

    const CURLcode rc = curl_easy_perform(c);
    // Tested before rc, because stopping in on_data also makes rc a write error. The caller gets
    // the status with an empty body, not an error.
    if (t.refused_status != 0) return FetchResult{t.refused_status, {}};
    if (t.too_large) {
        return tl::unexpected(
            fmt::format("{} is larger than the {} bytes allowed", request.url, request.max_bytes));
    }
    if (rc == CURLE_ABORTED_BY_CALLBACK) return tl::unexpected(std::string("cancelled"));
    if (rc != CURLE_OK) {
        return tl::unexpected(fmt::format("{}: {}", request.url, curl_easy_strerror(rc)));
    }
    FetchResult result;
    // A non-2xx answer without a body also arrives here, since on_data did not run, so callers
    // have to check the status.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
    // An empty body never reached the data callback.
    if (result.status >= 200 && result.status <= 299) t.start();
    result.body = std::move(t.body);
    return result;
}

}  // namespace quorvel
