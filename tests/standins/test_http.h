/*
 * Sends one HTTP request per call through a fresh libcurl handle and returns the outcome as a
 * plain value. The two short helpers add a bearer header and hand over to the general function,
 * which picks a multipart, JSON or plain GET request from its arguments. Failures are not thrown:
 * the transport code, the status and the body are left for the test to check.
 */
#pragma once
// A plain libcurl client for the stand-ins' own tests: one request, no retries, no reuse.
#include <curl/curl.h>

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvel::standins::testing {

struct FilePart {
    std::string name, filename, content_type, content;
};

struct Reply {
    CURLcode code = CURLE_OK;  // transport outcome
    // Stays 0 when no response arrived, for example after a dropped connection; code then tells
    // why.
    long status = 0;
    std::string body;
    std::string content_type;
    // A body that is not JSON gives a discarded value instead of an exception.
    nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

// libcurl may call this several times for one body, with data that has no terminating zero.
// Returning fewer bytes than were given would abort the transfer.
inline std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

inline Reply http(const std::string& method, const std::string& url, const std::string& body = "",
                  std::vector<std::string> headers = {},
                  const std::vector<std::pair<std::string, std::string>>& text_parts = {},
                  const std::vector<FilePart>& file_parts = {}) {
    Reply r;
    CURL* curl = curl_easy_init();
    curl_slist* list = nullptr;
    curl_mime* mime = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
    // A server that never answers ends as a timeout in code after 60 seconds instead of hanging
    // the test.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    // Any part makes this a multipart POST, and then method and body are not used. Without parts,
    // every method other than "POST" goes out as libcurl's default, a GET.
    if (!text_parts.empty() || !file_parts.empty()) {
        mime = curl_mime_init(curl);
        for (const auto& [name, value] : text_parts) {
            auto* part = curl_mime_addpart(mime);
            curl_mime_name(part, name.c_str());
            curl_mime_data(part, value.data(), value.size());
        }
        for (const auto& f : file_parts) {
            auto* part = curl_mime_addpart(mime);
            curl_mime_name(part, f.name.c_str());
            curl_mime_filename(part, f.filename.c_str());
            curl_mime_type(part, f.content_type.c_str());
            curl_mime_data(part, f.content.data(), f.content.size());
        }
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    } else if (method == "POST") {
        list = curl_slist_append(list, "Content-Type: application/json");
        // libcurl keeps only the pointer here, so body must live until the transfer is done. The
        // explicit size lets it contain zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    // Set after the last append, because the first append to an empty list is what creates its
    // head.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    r.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
    char* ct = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &ct);
    // The text belongs to the handle, so it is copied before the cleanup. It is null when the
    // response named no type.
    if (ct) r.content_type = ct;
    curl_mime_free(mime);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return r;
}

inline Reply post_json(const std::string& url, const nlohmann::json& body,
                       const std::string& bearer = "") {
    std::vector<std::string> h;
    if (!bearer.empty()) h.push_back("Authorization: Bearer " + bearer);
    // A null JSON value is sent as the four characters null, not as an empty body.
    return http("POST", url, body.dump(), h);
}

inline Reply get(const std::string& url, const std::string& bearer = "") {
    std::vector<std::string> h;
    if (!bearer.empty()) h.push_back("Authorization: Bearer " + bearer);
    return http("GET", url, "", h);
}

}  // namespace quorvel::standins::testing
