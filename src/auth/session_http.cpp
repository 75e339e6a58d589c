/*
 * Builds the HTTP middleware with two default hooks that tie it to the account session. One reads
 * the current token from the cache under a shared lock each time it is called, so a renewed token
 * is picked up without rebuilding anything; the other renews the tokens and turns an AuthError
 * into text.
 */
#include "auth/session_http.h"

#include <shared_mutex>

#include "auth/auth_state.h"
#include "auth/bearer.h"

namespace quorvel {

tl::expected<std::shared_ptr<HttpMiddleware>, std::string> create_session_http(
    std::shared_ptr<SharedAuthState> auth, std::shared_ptr<ConfigStore> global,
    HttpMiddleware::Options options) {
    if (!options.tokens) {
        // A weak hold: the middleware is owned beside the cache, never the other way round.
        options.tokens = [weak = std::weak_ptr<SharedAuthState>(auth)](
                             AuthMode mode) -> std::optional<std::string> {
            auto cache = weak.lock();
            if (!cache) return std::nullopt;
            std::shared_lock guard(cache->lock);
            return mode == AuthMode::Jwt ? cache->state.jwt_token : cache->state.bearer_token;
        };
    }
    if (!options.refresher) {
        // Captures nothing and receives the middleware as an argument, so the hook stored in its
        // options cannot keep it alive.
        options.refresher = [](HttpMiddleware& http) -> tl::expected<void, std::string> {
            if (!http.auth() || !http.global()) {
                return tl::unexpected(std::string("no token cache to refresh"));
            }
            auto refreshed =
                retrieve_skyswitch_token(*http.auth(), *http.global(), http.shared_from_this());
            if (!refreshed) return tl::unexpected(auth_error_message(refreshed.error()));
            return {};
        };
    }
    return HttpMiddleware::create(std::move(auth), std::move(global), std::move(options));
}

}  // namespace quorvel
