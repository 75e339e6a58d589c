#include "auth/auth_failure_text.h"

#include <string_view>

#include <fmt/format.h>

namespace quorvel {

std::string auth_failure_for_user(const AuthError& e) {
    using K = AuthError::Kind;
    constexpr std::string_view kNetwork = "network: ";  // an HttpError's text for a transport fault
    switch (e.kind) {
        case K::InitFailed:
        case K::BearerFailed:
            if (e.status == 401 || e.status == 403) {
                return "The account or token was not accepted. Check the fax user and the "
                       "authentication token, then connect again.";
            }
            if (e.status >= 500) {
                return fmt::format(
                    "The account service had a problem and could not connect this device (HTTP "
                    "{}). Try again in a few minutes.",
                    e.status);
            }
            // A refusal with the service's own reason ("detail") says it best.
            if (!e.detail.empty() && e.detail.rfind("HTTP ", 0) != 0) {
                return fmt::format("The account service refused the connection: {}", e.detail);
            }
            return fmt::format("The account service refused the connection (HTTP {}).", e.status);
        case K::Middleware:
        case K::Request:
            if (std::string_view(e.detail).substr(0, kNetwork.size()) == kNetwork) {
                return "The account service could not be reached. Check the internet connection, "
                       "then try again.";
            }
            break;
        case K::NoJwt:
        case K::CredentialsMissing:
        case K::JwtExpiredReinitFailed:
            return "This device is not connected to an account. Enter the fax user and the "
                   "authentication token in Settings.";
        case K::Unconfigured:
            // Says what to do already: join the installation's group, or have an address set.
            return e.detail;
        case K::ConfigPersist:
            // The store's own text already says what is wrong (a full disk, a shared folder this
            // user may not write, with the group to join).
            return fmt::format(
                "The account could not be connected because its settings could not be saved: {}",
                e.detail);
        default:
            break;
    }
    return fmt::format("The account could not be connected: {}", auth_error_message(e));
}

}  // namespace quorvel
