/*
 * Runs blocking HTTP exchanges through libcurl. create initialises libcurl once per process and
 * builds a share handle whose locks live in Impl. Each perform call makes its own easy handle,
 * ties it to the share and lets on_body and on_header fill a local Exchange while the transfer
 * runs. The share is what calls have in common, so the client must outlive every running call. The
 * outcome is a full response, a response with status and body_error, or an error text.
 */
#include "http/curl_client.h"
#include "common/version.h"

#include <array>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

namespace quorvel {

namespace {

std::once_flag g_curl_init_once;
// Kept beside the once flag so that later create calls report the same failure instead of going on
// without an initialised libcurl.
CURLcode g_curl_init_result = CURLE_OK;

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};

// What the write and header callbacks collect for one exchange.
struct Exchange {
    std::string body;
    bool too_large = false;
    bool headers_done = false;  // the final answer's header block has ended
};

// The body comes in pieces, and each is measured before it is appended, so the buffer never
// exceeds 268435456 bytes. A body of exactly that size passes; one more byte sets too_large.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const size_t n = size * count;
    if (ex->body.size() + n > CurlClient::kMaxBodyBytes) {
        ex->too_large = true;
        return 0;  // makes libcurl abort the transfer with CURLE_WRITE_ERROR
    }
    ex->body.append(data, n);
    return n;
}

// Receives one header line per call, including the blank line that ends a block. perform uses the
// flag to tell a failure among the headers from one in the body. Returning anything but n would
// abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const size_t n = size * count;
    const std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        ex->headers_done = false;  // a new answer (after 100 Continue, for instance)
    } else if (line == "\r\n" || line == "\n") {
        ex->headers_done = true;
    }
    return n;
}

}  // namespace

struct CurlClient::Impl {
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    ~Impl() {
        // The destructor's body runs before the members are destroyed, so the mutexes still exist
        // if the cleanup calls lock and unlock.
        if (share != nullptr) curl_share_cleanup(share);
    }

    // The kind of access is ignored: a plain mutex is exclusive, which also satisfies a request
    // for shared access. The kind of data is the index, so DNS and TLS session users do not block
    // each other.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Impl*>(user)->locks[static_cast<size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Impl*>(user)->locks[static_cast<size_t>(data)].unlock();
    }
};

CurlClient::CurlClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CurlClient::~CurlClient() = default;

tl::expected<std::unique_ptr<CurlClient>, std::string> CurlClient::create() {
    std::call_once(g_curl_init_once,
                   [] { g_curl_init_result = curl_global_init(CURL_GLOBAL_ALL); });
    if (g_curl_init_result != CURLE_OK) {
        return tl::unexpected(std::string(curl_easy_strerror(g_curl_init_result)));
    }
    auto impl = std::make_unique<Impl>();
    impl->share = curl_share_init();
    if (impl->share == nullptr) return tl::unexpected(std::string("curl_share_init failed"));
    curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, &Impl::lock);
    curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
    // The raw pointer stays valid when impl is moved below, since moving a unique_ptr leaves the
    // object where it is.
    curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get());
    for (curl_lock_data d :
         {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
        if (CURLSHcode rc = curl_share_setopt(impl->share, CURLSHOPT_SHARE, d); rc != CURLSHE_OK) {
            return tl::unexpected(std::string(curl_share_strerror(rc)));
        }
    }
    return std::unique_ptr<CurlClient>(new CurlClient(std::move(impl)));
}

tl::expected<HttpResponse, std::string> CurlClient::perform(const WireRequest& request) {
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return tl::unexpected(std::string("curl_easy_init failed"));
    CURL* h = easy.get();
    std::array<char, CURL_ERROR_SIZE> error_buffer{};
    Exchange ex;

    curl_easy_setopt(h, CURLOPT_SHARE, impl_->share);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer.data());
    // Keeps libcurl from using signals for time-outs, which are unsuitable in a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Limits the whole transfer, from connecting to the last body byte; libcurl takes 0 as no
    // limit.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Quorvel/" QUORVEL_VERSION);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);

    curl_slist* raw_headers = nullptr;
    for (const auto& [name, value] : request.headers) {
        raw_headers = curl_slist_append(raw_headers, fmt::format("{}: {}", name, value).c_str());
    }
    std::unique_ptr<curl_mime, MimeDeleter> mime;
    switch (request.method) {
        case HttpMethod::Get:
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
            break;
        case HttpMethod::Post:
            curl_easy_setopt(h, CURLOPT_POST, 1L);
            break;
        case HttpMethod::Put:
        case HttpMethod::Delete:
            // Replaces just the method word; the body options below decide what is sent with it.
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, http_method_name(request.method).data());
            break;
    }
    if (request.form) {
        mime.reset(curl_mime_init(h));
        for (const auto& part : request.form->parts()) {
            curl_mimepart* p = curl_mime_addpart(mime.get());
            curl_mime_name(p, part.name.c_str());
            curl_mime_data(p, part.data.data(), part.data.size());
            if (part.filename) curl_mime_filename(p, part.filename->c_str());
            if (part.content_type) curl_mime_type(p, part.content_type->c_str());
        }
        curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
        // libcurl quietly resends a request whose reused connection died without an answer; an
        // upload must go out at most once, so it gets a connection of its own.
        curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    } else if (request.raw_body) {
        raw_headers = curl_slist_append(
            raw_headers, fmt::format("Content-Type: {}", request.raw_body->first).c_str());
        // With the size given, the body may contain zero bytes. libcurl does not copy POSTFIELDS,
        // so the request has to stay alive until curl_easy_perform returns.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.raw_body->second.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.raw_body->second.data());
    } else if (request.method == HttpMethod::Post) {
        // A POST without data would make libcurl ask its read callback for a body, by default from
        // standard input.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, 0L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    }
    // Waiting for "100 Continue" only adds a round trip.
    raw_headers = curl_slist_append(raw_headers, "Expect:");
    // libcurl keeps only the pointer, so the list must live through the transfer. Ownership is
    // taken here because appending can change the head.
    std::unique_ptr<curl_slist, SlistDeleter> header_list(raw_headers);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());

    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);

    if (rc != CURLE_OK) {
        std::string text = error_buffer[0] != '\0' ? std::string(error_buffer.data())
                                                   : std::string(curl_easy_strerror(rc));
        if (ex.too_large) text = fmt::format("response body exceeds {} bytes", kMaxBodyBytes);
        // A 200 whose connection drops halfway through the body gives status 200 with body_error
        // set and no body; a refused connection leaves the status at 0 and gives the error text.
        if (status > 0 && ex.headers_done) {
            // The answer arrived but its body did not: the caller still sees the status.
            HttpResponse partial;
            partial.status = static_cast<std::uint16_t>(status);
            partial.body_error = std::move(text);
            return partial;
        }
        return tl::unexpected(std::move(text));
    }
    HttpResponse response;
    response.status = static_cast<std::uint16_t>(status);
    response.body = std::move(ex.body);
    return response;
}

}  // namespace quorvel
