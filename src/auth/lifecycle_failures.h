#pragma once
// The one way the session code records a failure in the lifecycle: `failed` {reason, now, 0}.
#include <string>

#include "auth/auth_state.h"

namespace quorvel {

// Takes the cache's write lock for the change only.
void fail_lifecycle(SharedAuthState& auth, AuthFailReason reason, const std::string& why);

}  // namespace quorvel
