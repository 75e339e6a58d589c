#pragma once
// The account's LibertyRx vendor credential (a Basic authorisation value the backend keeps for
// the account), mirrored into the "Global" store in protected form only.
#include <memory>

#include "auth/auth_state.h"

namespace quorvel {

class ConfigStore;
class HttpMiddleware;

// Reads "/integrations/libertyrx/vendor_basic.get"; on 401 upgrades the JWT's scope once with
// "/integrations/libertyrx/enable" and reads again. A changed credential is stored protected
// ("Integrations"/`liberty_vendor_basic_b64_enc`). Never fails: problems are logged and skipped.
void refresh_liberty_vendor_credential(SharedAuthState& auth, ConfigStore& global,
                                       const std::shared_ptr<HttpMiddleware>& http);

}  // namespace quorvel
