#include "http/http_middleware.h"

#include "common/log.h"
#include "config/service_settings.h"
#include "http/curl_client.h"

namespace quorvel {

namespace {
constexpr const char* kLog = "quorvel::http";
}  // namespace

HttpMiddleware::HttpMiddleware(std::shared_ptr<SharedAuthState> auth,
                               std::shared_ptr<ConfigStore> global, Options options,
                               std::unique_ptr<CurlClient> client)
    : client_(std::move(client)),
      auth_(std::move(auth)),
      global_(std::move(global)),
      options_(std::move(options)) {}

HttpMiddleware::~HttpMiddleware() = default;

tl::expected<std::shared_ptr<HttpMiddleware>, std::string> HttpMiddleware::create(
    std::shared_ptr<SharedAuthState> auth, std::shared_ptr<ConfigStore> global, Options options) {
    auto client = CurlClient::create();
    // A failed set-up reads like a transport error, for example "network: curl_share_init failed".
    if (!client) return tl::unexpected(http_error_message(HttpError::network(client.error())));
    // Callers may supply their own clock and sleeper; empty ones fall back to the system clock.
    if (!options.clock) options.clock = SystemClock::shared();
    if (!options.sleeper) options.sleeper = SystemClock::shared();
    return std::shared_ptr<HttpMiddleware>(new HttpMiddleware(
        std::move(auth), std::move(global), std::move(options), std::move(*client)));
}

void HttpMiddleware::set_app_handle(std::shared_ptr<EventSink> app) {
    std::lock_guard guard(app_lock_);
    app_ = std::move(app);
}

// Returns a copy made under the lock, so the sink stays alive during an emit even if it is
// replaced, and no lock is held while it runs.
std::shared_ptr<EventSink> HttpMiddleware::app_handle() const {
    std::lock_guard guard(app_lock_);
    return app_;
}

std::string HttpMiddleware::qvapi_base_url() const {
    return service_base_url(Service::Qvapi, global_.get());
}

std::string HttpMiddleware::fax_api_base_url() const {
    return service_base_url(Service::FaxApi, global_.get());
}

std::optional<std::string> HttpMiddleware::service_refusal(std::string_view url) const {
    for (Service service : {Service::Qvapi, Service::FaxApi}) {
        const std::string base = service_base_url(service, global_.get());
        if (!url.starts_with(base)) continue;
        const std::string_view rest = url.substr(base.size());
        if (!rest.empty() && rest.front() != '/' && rest.front() != '?') continue;
        return quorvel::service_refusal(service, global_.get());
    }
    return std::nullopt;
}

// The refresher receives this object, so it can send its own requests through it.
tl::expected<void, std::string> HttpMiddleware::run_refresher() {
    if (options_.refresher) return options_.refresher(*this);
    return tl::unexpected(std::string("no token refresher"));
}

void HttpMiddleware::emit_network_error(const std::string& url, std::uint32_t attempt,
                                        const std::string& error) {
    auto app = app_handle();
    if (!app) return;
    OrderedJson payload;
    payload["url"] = url;
    payload["attempt"] = attempt;
    payload["error"] = error;
    // A failed event is only logged, so it does not change the outcome of the request.
    if (auto sent = app->emit("network_error", payload); !sent) {
        log::debug(kLog, "http middleware event emit failed: {}", sent.error());
    }
}

void HttpMiddleware::emit_auth_failed(const std::string& url, const std::string& reason) {
    auto app = app_handle();
    if (!app) return;
    OrderedJson payload;
    payload["url"] = url;
    payload["reason"] = reason;
    if (auto sent = app->emit("auth_failed", payload); !sent) {
        log::debug(kLog, "http middleware event emit failed: {}", sent.error());
    }
}

tl::expected<HttpResponse, std::string> HttpMiddleware::perform(const WireRequest& request) {
    return client_->perform(request);
}

}  // namespace quorvel
