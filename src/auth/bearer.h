#pragma once
// The SkySwitch bearer token: obtained from the account backend's "/bearer" in exchange for the
// session JWT, kept in the "Global" store and the token cache.
#include <chrono>
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "auth/auth_state.h"
#include "http/http_error.h"

namespace quorvel {

class ConfigStore;
class HttpMiddleware;

struct BearerResponse {
    std::string bearer_token;
    std::string expires_at;  // as the backend sent it (RFC 3339 expected, not checked)
};

// Renews the bearer token:
//  1. no JWT held → NoJwt (nothing else happens);
//  2. lifecycle → refreshing {both} when the JWT has run out (or cannot be read), else {bearer};
//  3. an expired JWT is renewed first with `reinit_from_stored`;
//  4. POST "/bearer"; a 401 on a JWT that looked valid forces one re-initialisation and one more
//     "/bearer" (never a third);
//  5. the token goes to the store (saved) and the cache; lifecycle → authenticated;
//  6. the LibertyRx vendor credential is refreshed (its failures are only logged).
// Every failure after step 2 leaves the lifecycle `failed` with a reason and emits it.
// Takes no lock of the HTTP layer and its requests never refresh on 401, so a caller may hold
// `refresh_lock` around it. Blocks; safe to call from several threads (the last store wins).
tl::expected<BearerResponse, AuthError> retrieve_skyswitch_token(
    SharedAuthState& auth, ConfigStore& global, const std::shared_ptr<HttpMiddleware>& http);

// Session initialisation with the cached fax user and account token. CredentialsMissing when
// either is not held (nothing sent); JwtExpiredReinitFailed around the initialisation's error.
tl::expected<void, AuthError> reinit_from_stored(SharedAuthState& auth, ConfigStore& global,
                                                 const std::shared_ptr<HttpMiddleware>& http);

// `retrieve_skyswitch_token` on the middleware's own cache and store, under `refresh_lock`
// (waiting while another refresh holds it; no freshness check). For callers outside the HTTP
// layer: the sidecar's auth.request_refresh and the token refresh daemon. RefreshFailed carries
// the AuthError's text.
tl::expected<void, HttpError> refresh_tokens_locked(const std::shared_ptr<HttpMiddleware>& http);

}  // namespace quorvel
