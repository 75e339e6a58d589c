/*
 * Fetches the account's vendor Basic value from the backend and keeps a protected copy in the
 * configuration store, replacing it only when the value differs. Control runs through one
 * function: a read, on a 401 one scope upgrade and a second read, then a comparison with the
 * decrypted stored copy, encryption and a save. The upgrade swaps the session JWT both in the
 * shared auth state, under its lock, and in the store. A failure before the encryption has
 * succeeded leaves the stored credential untouched.
 */
#include "auth/vendor_credential.h"

#include <mutex>

#include "common/log.h"
#include "config/config_store.h"
#include "http/http_middleware.h"
#include "platform/data_protection.h"

namespace quorvel {

namespace {

constexpr const char* kLog = "quorvel::auth";
constexpr const char* kVendorPath = "/integrations/libertyrx/vendor_basic.get";

// An answer that arrived but is not ok() becomes an error carrying its status, so the caller can
// tell a 401 from other failures by the error alone.
tl::expected<HttpResponse, HttpError> read_vendor(const std::shared_ptr<HttpMiddleware>& http) {
    RequestSpec spec = qvapi_get(http, kVendorPath);
    // The caller answers a 401 with the scope upgrade, so the HTTP layer's own refresh on 401 is
    // switched off for this request.
    spec.refresh_on_401 = false;
    auto answer = send_authorized(std::move(spec));
    if (answer && !answer->ok()) {
        return tl::unexpected(HttpError::http_status(answer->status, answer->text()));
    }
    return answer;
}

// Widens the JWT's scope so it may read the vendor credential. True when a new JWT was stored.
bool enable_liberty(SharedAuthState& auth, ConfigStore& global,
                    const std::shared_ptr<HttpMiddleware>& http) {
    RequestSpec spec = qvapi_post(http, "/integrations/libertyrx/enable");
    spec.refresh_on_401 = false;
    auto with_body = RequestSpec::with_json(std::move(spec), Json::object());
    auto reply = with_body ? send_for_json(std::move(*with_body))
                           : tl::expected<Json, HttpError>(tl::unexpected(with_body.error()));
    if (!reply) {
        log::debug(kLog, "LibertyRx enable handshake failed: {}",
                   http_error_message(reply.error()));
        return false;
    }
    if (!reply->is_object()) return false;
    auto jwt = reply->find("jwt_token");
    // A reply without a non-empty text token counts as a failed upgrade, which keeps the current
    // JWT in place.
    if (jwt == reply->end() || !jwt->is_string() || jwt->get_ref<const std::string&>().empty()) {
        return false;
    }
    const std::string token = jwt->get<std::string>();
    {
        // The inner scope releases the exclusive lock before the store is written, so users of the
        // auth state do not wait for the save.
        std::unique_lock guard(auth.lock);
        auth.state.jwt_token = token;
    }
    global.set("Token", "jwt_token", token);
    (void)global.save();
    log::info(kLog, "LibertyRx enabled for domain; JWT scope upgraded (liberty:basic.read)");
    return true;
}

}  // namespace

void refresh_liberty_vendor_credential(SharedAuthState& auth, ConfigStore& global,
                                       const std::shared_ptr<HttpMiddleware>& http) {
    auto answer = read_vendor(http);
    if (!answer) {
        const HttpError& err = answer.error();
        // Only a 401 leads to the upgrade; a 403 or a transport error, for instance, ends the run
        // here.
        if (err.kind != HttpError::Kind::HttpStatus || err.status != 401) return;
        if (!enable_liberty(auth, global, http)) return;
        // The second read is final: another 401 returns below, so the upgrade cannot loop.
        answer = read_vendor(http);
        if (!answer) return;
    }

    auto body = answer->json();
    if (!body) {
        log::debug(kLog, "LibertyRx vendor header refresh skipped/failed: {}",
                   auth_error_message(AuthError{AuthError::Kind::Request, body.error().detail}));
        return;
    }
    if (!body->is_object()) return;
    auto member = body->find("basic_b64");
    if (member == body->end() || !member->is_string()) return;
    const std::string basic = member->get<std::string>();
    if (basic.empty()) return;

    const Json stored = global.get("Integrations", "liberty_vendor_basic_b64_enc", nullptr);
    // A missing or non-text entry reads as empty, which skips the comparison and goes on to store
    // the new value.
    const std::string stored_text = stored.is_string() ? stored.get<std::string>() : std::string();
    if (!stored_text.empty()) {
        auto current = dpapi_decrypt(stored_text);
        // The plain values are compared because DPAPI gives different output each time it protects
        // the same input.
        if (current && *current == basic) return;
        if (!current) {
            log::warn(kLog,
                      "the stored Liberty vendor credential cannot be read on this computer "
                      "({}); storing the new one",
                      dpapi_error_message(current.error()));
        }
    }

    auto protected_text = dpapi_encrypt(basic);
    if (!protected_text) {
        log::warn(kLog, "Failed to DPAPI-encrypt Liberty vendor header: {}",
                  dpapi_error_message(protected_text.error()));
        return;
    }
    global.set("Integrations", "liberty_vendor_basic_b64_enc", *protected_text);
    if (auto saved = global.save(); !saved) {
        log::debug(kLog, "LibertyRx vendor header refresh skipped/failed: {}",
                   auth_error_message(AuthError{AuthError::Kind::ConfigPersist,
                                                config_error_message(saved.error())}));
        return;
    }
    log::info(kLog, "Liberty vendor credential updated (Basic header rotated)");
}

}  // namespace quorvel
