#pragma once
// Loopback stand-in of the account backend (qvapi).
//
//   AccountStandin account;                         // real clock; or AccountStandin([&]{...now})
//   auto demo = account.add_account("100@fax.test", "1234567890", {"5555550100", "5555550101"});
//   account.start();                                // 127.0.0.1, free port, returns when ready
//   // point the core at account.base_url()
//
// What it answers (JSON bodies; errors carry a text "detail"):
//   POST /init {authentication_token, device_id, fax_user}
//        200 {jwt_token, domain_uuid, all_fax_numbers}; the account token matches as its ten
//        digits or as "12345-67890" (the form the page sends);
//        401 {"detail"} for an unknown fax user, a wrong token or a revoked token;
//        422 {"detail"} when a member is missing or not a text.
//   POST /bearer (JWT) 200 {bearer_token, expires_at (RFC 3339, UTC "Z"; 2 hours unless set)};
//        401 for a missing, foreign, rotated-out or expired JWT; 403 once the account's token
//        was revoked.
//   GET  /init/pending_token?domain_uuid=&device_id= 200 {"token": text} when one waits for
//        that device, else {"token": null}.
//   POST /assignments.list (JWT) {} -> {results: {number: {status "assigned"|"available",
//        owner}}, version}
//   POST /assignments.request (JWT) {device_id, numbers} -> {results: {number: {status
//        "allowed"|"denied", owner}}, version, jwt_token (unless turned off)}
//   POST /assignments.unregister (JWT) {device_id, numbers} -> {results: {number: {status
//        "unregistered"|"not_assigned", owner}}, version}
//   POST /integrations/libertyrx/enable (JWT) {} -> {jwt_token} with the scope
//        "liberty:basic.read" added
//   GET  /integrations/libertyrx/vendor_basic.get (JWT) -> {basic_b64}; 401 without that scope
//   POST /faxtags/lookup (JWT) {fax_ids: [..]} -> {tags: {fax_id: {fax_id, source, device_id}}}
//   POST /faxtags/tag (JWT) {tags: [{fax_id, source, device_id}]} -> {ok: true, upserted: n}
// The JWT endpoints answer 401 {"detail"} on a bad JWT and 403 for a revoked account.
//
// JWTs are HS256 with a random key of this instance; claims {sub: fax user, domain_uuid,
// device_id, scope (space-separated), iat, exp, jti}. "exp" is now + jwt_lifetime (7 days unless
// set) or chosen by the test through mint_jwt(). Every endpoint can also be scripted (status,
// body, delay, gate, dropped connection) through the StandinServer methods; see standin_server.h.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "standins/jwt_minter.h"
#include "standins/standin_server.h"

namespace quorvel::standins {

namespace account {
inline constexpr const char* kInit = "/init";
inline constexpr const char* kBearer = "/bearer";
inline constexpr const char* kPendingToken = "/init/pending_token";
inline constexpr const char* kAssignmentsList = "/assignments.list";
inline constexpr const char* kAssignmentsRequest = "/assignments.request";
inline constexpr const char* kAssignmentsUnregister = "/assignments.unregister";
inline constexpr const char* kLibertyEnable = "/integrations/libertyrx/enable";
inline constexpr const char* kLibertyVendorBasic = "/integrations/libertyrx/vendor_basic.get";
inline constexpr const char* kFaxtagsLookup = "/faxtags/lookup";
inline constexpr const char* kFaxtagsTag = "/faxtags/tag";
inline constexpr const char* kLibertyScope = "liberty:basic.read";
}  // namespace account

struct AccountInfo {
    std::string fax_user;
    std::string account_token;  // ten digits
    std::string domain_uuid;
    std::vector<std::string> fax_numbers;
};

// Tokens as /init and /bearer would hand them out.
struct IssuedSession {
    std::string jwt_token;
    std::string bearer_token;
    std::string expires_at;  // of the bearer token, RFC 3339
};

struct StoredTag {
    std::string fax_id;
    std::string source;
    std::optional<std::string> device_id;
};

class AccountStandin final : public StandinServer {
  public:
    using Now = std::function<std::chrono::system_clock::time_point()>;

    // `now` decides token expiries and checks (the system clock when empty); `jwt_key` signs the
    // JWTs (a random key when empty).
    explicit AccountStandin(Now now = {}, std::string jwt_key = {});
    ~AccountStandin() override;

    // --- accounts
    // An empty token gets a random ten-digit one, an empty domain_uuid a random UUID. Numbers
    // are ten-digit texts.
    AccountInfo add_account(const std::string& fax_user, std::string account_token = {},
                            std::vector<std::string> fax_numbers = {},
                            std::string domain_uuid = {});
    std::optional<AccountInfo> account(const std::string& fax_user) const;
    // /init answers 401 and /bearer (and every JWT endpoint) 403 from now on.
    void revoke_account_token(const std::string& fax_user);
    // Issues a new ten-digit account token for that device: it becomes the account's valid token
    // (lifting a revocation), and /init/pending_token offers it until an /init uses it.
    std::string issue_pending_token(const std::string& fax_user, const std::string& device_id);
    // The device_id of the last successful /init of the account ("" before any).
    std::string last_device_id(const std::string& fax_user) const;

    // --- tokens
    void set_jwt_lifetime(std::chrono::seconds lifetime);
    void set_bearer_lifetime(std::chrono::seconds lifetime);
    // A JWT of this instance for the account with the chosen expiry (in the past for an expired
    // one) and scopes (default: "fax").
    std::string mint_jwt(const std::string& fax_user, std::chrono::system_clock::time_point exp,
                         std::vector<std::string> scopes = {"fax"}) const;
    // A JWT (default lifetime) and a bearer token for the account, minted without a request, for
    // tests that fill a token cache directly.
    IssuedSession issue_session(const std::string& fax_user,
                                const std::string& device_id = "TEST-DEVICE");
    // Signs arbitrary claims (for tokens without "exp" and similar oddities).
    std::string mint_jwt_claims(const nlohmann::json& claims) const;
    // Claims of a JWT this instance signed that has not expired.
    std::optional<nlohmann::json> verify_jwt(const std::string& jwt) const;
    // New signing key: every JWT issued so far is refused with 401.
    void rotate_jwt_key();
    // The fax user a bearer token was issued to, while it has not expired. The fax-service
    // stand-in checks its Authorization header with this.
    std::optional<std::string> bearer_owner(const std::string& bearer_token) const;
    // Every bearer token issued so far stops working (the fax service then answers 401).
    void expire_bearer_tokens();
    std::vector<std::string> issued_bearer_tokens() const;

    // --- assignments, tags, LibertyRx
    // number -> owning device (nullopt when free).
    std::map<std::string, std::optional<std::string>> assignments(
        const std::string& fax_user) const;
    void assign(const std::string& fax_user, const std::string& number,
                std::optional<std::string> device);
    // Whether /assignments.request answers with a new jwt_token (on by default).
    void set_jwt_on_assignment(bool on);
    std::map<std::string, StoredTag> tags(const std::string& fax_user) const;
    void set_tag(const std::string& fax_user, StoredTag tag);
    void set_vendor_basic(const std::string& fax_user, std::string basic_b64);
    bool liberty_enabled(const std::string& fax_user) const;

  private:
    struct Account;
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quorvel::standins
