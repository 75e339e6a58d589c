#pragma once
// A copy of the three texts of the token cache that the fax-service calls need.
#include <optional>
#include <string>

namespace quorvel {

struct SharedAuthState;

struct ApiCredentials {
    std::optional<std::string> bearer_token;
    std::optional<std::string> jwt_token;
    std::optional<std::string> fax_user;  // also names the account's own mailbox
};

// Holds the read lock only while copying; a stored empty text reads as absent.
ApiCredentials read_api_credentials(const SharedAuthState& auth);

}  // namespace quorvel
