#include "common/service_urls.h"

#include <cstdlib>
#include <memory>

#include <arpa/inet.h>
#include <curl/curl.h>

#ifndef QUORVEL_QVAPI_URL
// The build may define this macro itself. The .invalid domain is reserved and does not resolve, so
// a build without a configured address cannot reach a real host by accident.
#define QUORVEL_QVAPI_URL "https://qvapi.quorvel.invalid"
#endif
#ifndef QUORVEL_FAX_API_URL
#define QUORVEL_FAX_API_URL "https://fax-api.quorvel.invalid"
#endif

namespace quorvel {

namespace {

struct ServiceKeys {
    const char* env;
    const char* store_key;
    const char* fallback;
};

// The pointers refer to string literals, so the views handed out by the functions below stay valid
// for the whole run.
ServiceKeys keys_of(Service service) {
    switch (service) {
        case Service::Qvapi:
            return {"QUORVEL_QVAPI_URL", "qvapi_base_url", QUORVEL_QVAPI_URL};
        case Service::FaxApi:
            return {"QUORVEL_FAX_API_URL", "fax_api_base_url", QUORVEL_FAX_API_URL};
    }
    return {"", "", ""};
}

std::string without_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

struct CurlUrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
// Strings returned by libcurl must be released with curl_free, not delete.
struct CurlStringDeleter {
    void operator()(char* s) const { curl_free(s); }
};

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

std::string_view service_default_url(Service service) {
    return keys_of(service).fallback;
}

std::string_view service_env_variable(Service service) {
    return keys_of(service).env;
}

bool is_placeholder_url(std::string_view url) {
    std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
    if (!handle ||
        curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK)
        return false;
    char* raw = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK) return false;
    std::unique_ptr<char, CurlStringDeleter> host(raw);
    std::string h = lower(host.get());
    while (!h.empty() && h.back() == '.') h.pop_back();
    constexpr std::string_view kReserved = ".invalid";
    return h == kReserved.substr(1) || std::string_view(h).ends_with(kReserved);
}

std::string_view service_setting_key(Service service) {
    return keys_of(service).store_key;
}

std::string resolve_service_url(Service service, std::string_view setting) {
    const ServiceKeys keys = keys_of(service);
    // A variable that is set but empty counts as unset and falls through to the setting.
    if (const char* env = std::getenv(keys.env); env != nullptr && *env != '\0') {
        return without_trailing_slashes(env);
    }
    if (!setting.empty()) return without_trailing_slashes(std::string(setting));
    return without_trailing_slashes(keys.fallback);
}

bool is_loopback_host(std::string_view host) {
    std::string h = lower(host);
    // inet_pton does not accept brackets, so "[::1]" is reduced to "::1" first.
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    if (h == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, h.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
        return IN6_IS_ADDR_LOOPBACK(&v6);
    }
    return false;
}

tl::expected<void, std::string> check_service_url(std::string_view url) {
    std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
    if (!handle) return tl::unexpected(std::string("out of memory"));
    const std::string text(url);
    // With flags of 0 libcurl does not guess a missing scheme, so a bare host name is an error
    // here.
    if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0);
        rc != CURLUE_OK) {
        return tl::unexpected(std::string("malformed URL: ") + curl_url_strerror(rc));
    }
    char* raw = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK) {
        return tl::unexpected(std::string("malformed URL: no scheme"));
    }
    // Ownership is taken before the next call, so the early return for a missing host still frees
    // the scheme.
    std::unique_ptr<char, CurlStringDeleter> scheme(raw);
    raw = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK) {
        return tl::unexpected(std::string("malformed URL: no host"));
    }
    std::unique_ptr<char, CurlStringDeleter> host(raw);
    const std::string s = lower(scheme.get());
    if (s == "https") return {};
    if (s == "http" && is_loopback_host(host.get())) return {};
    if (s == "http") {
        return tl::unexpected(std::string("https required for non-loopback host ") + host.get());
    }
    return tl::unexpected("unsupported URL scheme " + s);
}

}  // namespace quorvel
