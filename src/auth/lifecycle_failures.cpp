/*
 * Moves the lifecycle to failed under auth.lock, which the caller must not already hold.
 */
#include "auth/lifecycle_failures.h"

#include <mutex>

namespace quorvel {

void fail_lifecycle(SharedAuthState& auth, AuthFailReason reason, const std::string& why) {
    std::unique_lock guard(auth.lock);
    transition_lifecycle(auth, LifecycleFailed{reason, auth.clock->now(), 0}, why);
}

}  // namespace quorvel
