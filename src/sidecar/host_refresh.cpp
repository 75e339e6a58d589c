/*
 * Runs the locked token refresh on the state's HTTP layer and passes a failure on as text; a
 * missing layer fails at once.
 */
#include "auth/bearer.h"
#include "http/http_error.h"
#include "sidecar/host_answers.h"

namespace quorvel {

tl::expected<void, std::string> refresh_tokens_for_sidecar(AppState& state) {
    if (!state.http) return tl::unexpected(std::string("no HTTP layer to refresh the tokens with"));
    auto refreshed = refresh_tokens_locked(state.http);
    if (!refreshed) return tl::unexpected(http_error_message(refreshed.error()));
    return {};
}

}  // namespace quorvel
