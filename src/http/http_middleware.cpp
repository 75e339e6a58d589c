#include "http/http_middleware.h"

namespace quorvel {

HttpMiddleware::HttpMiddleware(std::shared_ptr<SharedAuthState> auth,
                               std::shared_ptr<ConfigStore> global, Options options)
    : auth_(std::move(auth)), global_(std::move(global)), options_(std::move(options)) {}

tl::expected<std::shared_ptr<HttpMiddleware>, std::string> HttpMiddleware::create(
    std::shared_ptr<SharedAuthState> auth, std::shared_ptr<ConfigStore> global, Options options) {
    return std::shared_ptr<HttpMiddleware>(
        new HttpMiddleware(std::move(auth), std::move(global), std::move(options)));
}

void HttpMiddleware::set_app_handle(std::shared_ptr<EventSink> app) {
    std::lock_guard guard(app_lock_);
    app_ = std::move(app);
}

std::shared_ptr<EventSink> HttpMiddleware::app_handle() const {
    std::lock_guard guard(app_lock_);
    return app_;
}

}  // namespace quorvel
