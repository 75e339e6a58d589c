#pragma once
// The HTTP layer wired to the account session: every Authorization header comes from the token
// cache, and a 401 is refreshed through `retrieve_skyswitch_token` on the same cache and store.
// The HTTP layer itself knows neither; this is where the two meet.
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "http/http_middleware.h"

namespace quorvel {

struct SharedAuthState;
class ConfigStore;

// `options.refresher` and `options.tokens` are filled in where left empty.
tl::expected<std::shared_ptr<HttpMiddleware>, std::string> create_session_http(
    std::shared_ptr<SharedAuthState> auth, std::shared_ptr<ConfigStore> global,
    HttpMiddleware::Options options = {});

}  // namespace quorvel
