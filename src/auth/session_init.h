#pragma once
// Session initialisation: trades the account's fax user and account token for a session token
// (JWT) at the account backend's "/init", and stores the account in the "Global" store and the
// token cache.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "auth/auth_state.h"
#include "common/json.h"

namespace quorvel {

class ConfigStore;
class HttpMiddleware;

struct InitRequest {
    std::string fax_user;
    std::string authentication_token;
    std::string device_id;

    Json to_json() const;  // keys sorted: authentication_token, device_id, fax_user
};

struct InitResponse {
    std::string jwt_token;
    std::optional<std::string> domain_uuid;
    std::vector<std::string> all_fax_numbers;

    bool operator==(const InitResponse&) const = default;
};

// Reads the "/init" answer's body strictly: an object (members of other names ignored, a member
// given twice refused) or an array of one to three elements in field order. A body that is not
// JSON is `Request`; JSON of the wrong shape is `InvalidResponse` "/init: {}".
tl::expected<InitResponse, AuthError> parse_init_response(std::string_view body);

// What the page is shown of an answer: {domain_uuid, all_fax_numbers}. The session token stays in
// the core; the page never needs it.
OrderedJson init_response_for_page(const InitResponse& r);

// Sends "/init" with `fax_user` and `authentication_token` as given (not trimmed), then stores the
// account keys and the JWT in `global` (saved) and in the cache, and moves the lifecycle
// authenticating → authenticated. Every failure leaves the lifecycle `failed` (with the reason
// the answer implies) and emits that change. Calls are serialised per middleware. When the fax
// user changes, the previous account's bearer token is dropped from cache and store. Blocks.
tl::expected<InitResponse, AuthError> init_with_credentials(
    SharedAuthState& auth, ConfigStore& global, const std::shared_ptr<HttpMiddleware>& http,
    const std::string& fax_user, const std::string& authentication_token);

}  // namespace quorvel
