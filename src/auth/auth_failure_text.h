#pragma once
// What the user reads when connecting the account or renewing its token fails. The account
// module's own texts ("/init failed: ...") name its requests and stay in the log; the page shows
// the cause in plain words.
#include <string>

#include "auth/auth_state.h"

namespace quorvel {

std::string auth_failure_for_user(const AuthError& e);

}  // namespace quorvel
