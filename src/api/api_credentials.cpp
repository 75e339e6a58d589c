/*
 * Copies the tokens and fax user out of the shared state under a shared lock, turning empty texts
 * into nullopt so that callers need only test for presence.
 */
#include "api/api_credentials.h"

#include <mutex>
#include <shared_mutex>

#include "auth/auth_state.h"

namespace quorvel {

namespace {

std::optional<std::string> non_empty(const std::optional<std::string>& v) {
    if (!v || v->empty()) return std::nullopt;
    return v;
}

}  // namespace

ApiCredentials read_api_credentials(const SharedAuthState& auth) {
    std::shared_lock lock(auth.lock);
    return ApiCredentials{non_empty(auth.state.bearer_token), non_empty(auth.state.jwt_token),
                          non_empty(auth.state.fax_user)};
}

}  // namespace quorvel
