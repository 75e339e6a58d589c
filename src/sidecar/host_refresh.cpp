#include "sidecar/host_answers.h"

namespace quorvel {

// Until the account session's locked refresh is part of the core, a refresh asked for by the
// sidecar reports that it could not run.
tl::expected<void, std::string> refresh_tokens_for_sidecar(AppState&) {
    return tl::unexpected(std::string("auth refresh failed: token refresh is not available"));
}

}  // namespace quorvel
