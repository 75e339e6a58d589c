#include "auth/session_init.h"

#include <mutex>
#include <set>

#include <fmt/format.h>

#include "auth/lifecycle_failures.h"
#include "common/log.h"
#include "common/log_text.h"
#include "config/config_store.h"
#include "http/http_middleware.h"

namespace quorvel {

namespace {

constexpr const char* kLog = "quorvel::auth";

AuthError auth_error(AuthError::Kind kind, std::string detail) {
    return AuthError{kind, std::move(detail)};
}

// Names the JSON type that was found, not its value: a number where text belongs gives "invalid
// type: number, expected a string".
std::string type_error(const Json& v, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", v.type_name(), expected);
}

tl::expected<std::string, std::string> read_jwt(const Json& v) {
    if (!v.is_string()) return tl::unexpected(type_error(v, "a string"));
    return v.get<std::string>();
}

// Null gives an empty optional, the same result as a domain_uuid that is absent from the answer.
tl::expected<std::optional<std::string>, std::string> read_domain(const Json& v) {
    if (v.is_null()) return std::optional<std::string>{};
    if (!v.is_string()) return tl::unexpected(type_error(v, "a string or null"));
    return std::optional<std::string>(v.get<std::string>());
}

// One element of the wrong type refuses the whole list: ["100", 7] is an error, not a list of one.
// Null is refused too, although leaving the field out is accepted.
tl::expected<std::vector<std::string>, std::string> read_numbers(const Json& v) {
    if (!v.is_array()) return tl::unexpected(type_error(v, "a sequence of strings"));
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const Json& e : v) {
        if (!e.is_string()) return tl::unexpected(type_error(e, "a string"));
        out.push_back(e.get<std::string>());
    }
    return out;
}

// Accepts the answer as an object or as a positional array and fills the same struct from either.
// Only the JWT is required: ["t"] gives token "t", no domain and no numbers, while [] and an array
// of four are refused. An empty JWT string passes here and is caught by init_with_credentials.
tl::expected<InitResponse, std::string> read_shape(const Json& j) {
    InitResponse r;
    if (j.is_object()) {
        auto jwt = j.find("jwt_token");
        if (jwt == j.end()) return tl::unexpected(std::string("missing field `jwt_token`"));
        auto token = read_jwt(*jwt);
        if (!token) return tl::unexpected("jwt_token: " + token.error());
        r.jwt_token = std::move(*token);
        if (auto d = j.find("domain_uuid"); d != j.end()) {
            auto domain = read_domain(*d);
            if (!domain) return tl::unexpected("domain_uuid: " + domain.error());
            r.domain_uuid = std::move(*domain);
        }
        if (auto n = j.find("all_fax_numbers"); n != j.end()) {
            auto numbers = read_numbers(*n);
            if (!numbers) return tl::unexpected("all_fax_numbers: " + numbers.error());
            r.all_fax_numbers = std::move(*numbers);
        }
        return r;
    }
    if (j.is_array()) {
        if (j.empty() || j.size() > 3) {
            return tl::unexpected(
                fmt::format("invalid length {}, expected 1 to 3 elements", j.size()));
        }
        auto token = read_jwt(j[0]);
        if (!token) return tl::unexpected("jwt_token: " + token.error());
        r.jwt_token = std::move(*token);
        if (j.size() > 1) {
            auto domain = read_domain(j[1]);
            if (!domain) return tl::unexpected("domain_uuid: " + domain.error());
            r.domain_uuid = std::move(*domain);
        }
        if (j.size() > 2) {
            auto numbers = read_numbers(j[2]);
            if (!numbers) return tl::unexpected("all_fax_numbers: " + numbers.error());
            r.all_fax_numbers = std::move(*numbers);
        }
        return r;
    }
    return tl::unexpected(type_error(j, "struct InitResponse"));
}

Json string_array(const std::vector<std::string>& items) {
    Json a = Json::array();
    for (const auto& s : items) a.push_back(s);
    return a;
}

// The message of a refused "/init": the body's "detail" text when it has one.
std::string refusal_message(const HttpResponse& answer) {
    const std::string body = answer.text();
    try {
        const Json j = Json::parse(body);
        if (j.is_object()) {
            // A "detail" that is not a string, like a body that is not JSON, falls through to the
            // status and raw body, so the message is never lost to a parse error.
            if (auto d = j.find("detail"); d != j.end() && d->is_string()) {
                return d->get<std::string>();
            }
        }
    } catch (const std::exception&) {
    }
    return fmt::format("HTTP {}: {}", answer.status, body);
}

// The reason steers the daemon: after AuthTokenRevoked it stops the plain refresh retries and only
// polls for a new account token. 503 maps to QvapiDown, 404 to Unknown.
AuthFailReason reason_for_status(std::uint16_t status) {
    if (status == 401) return AuthFailReason::AuthTokenRevoked;
    if (status >= 500 && status <= 599) return AuthFailReason::QvapiDown;
    return AuthFailReason::Unknown;
}

}  // namespace

Json InitRequest::to_json() const {
    Json j = Json::object();
    j["fax_user"] = fax_user;
    j["authentication_token"] = authentication_token;
    j["device_id"] = device_id;
    return j;
}

tl::expected<InitResponse, AuthError> parse_init_response(std::string_view body) {
    std::set<std::string> top_level_keys;
    std::optional<std::string> duplicate;
    Json parsed;
    try {
        // The parser keeps one value per name without complaint, so repeated members have to be
        // noticed while it reads. Depth 1 is the outermost object:
        // {"jwt_token":"a","jwt_token":"b"} fails the second insert and is refused, while repeats
        // inside a nested object pass. Names that read_shape ignores are checked as well.
        parsed = Json::parse(body, [&](int depth, Json::parse_event_t event, Json& value) {
            if (event == Json::parse_event_t::key && depth == 1 && !duplicate) {
                const auto& key = value.get_ref<const std::string&>();
                if (!top_level_keys.insert(key).second) duplicate = key;
            }
            // Returning true keeps each parsed value; false would drop it from the result.
            return true;
        });
    } catch (const std::exception& e) {
        return tl::unexpected(auth_error(
            AuthError::Kind::Request, fmt::format("error decoding response body: {}", e.what())));
    }
    if (duplicate && parsed.is_object()) {
        return tl::unexpected(auth_error(AuthError::Kind::InvalidResponse,
                                         fmt::format("/init: duplicate field `{}`", *duplicate)));
    }
    auto shape = read_shape(parsed);
    if (!shape) {
        return tl::unexpected(
            auth_error(AuthError::Kind::InvalidResponse, "/init: " + shape.error()));
    }
    return std::move(*shape);
}

OrderedJson init_response_for_page(const InitResponse& r) {
    OrderedJson j = OrderedJson::object();
    // An unknown domain is written as an explicit null, so the key is present either way.
    j["domain_uuid"] = r.domain_uuid ? OrderedJson(*r.domain_uuid) : OrderedJson(nullptr);
    OrderedJson numbers = OrderedJson::array();
    for (const auto& n : r.all_fax_numbers) numbers.push_back(n);
    j["all_fax_numbers"] = std::move(numbers);
    return j;
}

tl::expected<InitResponse, AuthError> init_with_credentials(
    SharedAuthState& auth, ConfigStore& global, const std::shared_ptr<HttpMiddleware>& http,
    const std::string& fax_user, const std::string& authentication_token) {
    std::lock_guard serial(http->session_lock());
    const InitRequest request{fax_user, authentication_token, auth_device_id()};
    {
        std::unique_lock guard(auth.lock);
        transition_lifecycle(auth, LifecycleAuthenticating{}, "calling /init");
    }

    RequestSpec spec;
    spec.url = http->qvapi_base_url() + "/init";
    spec.method = HttpMethod::Post;
    spec.middleware = http;
    spec.auth = AuthMode::None;
    spec.refresh_on_401 = false;
    auto with_body = RequestSpec::with_json(std::move(spec), request.to_json());
    if (!with_body) {
        const AuthError err{AuthError::Kind::Middleware, http_error_message(with_body.error())};
        fail_lifecycle(auth, AuthFailReason::Unknown, "/init: " + auth_error_message(err));
        return tl::unexpected(err);
    }

    auto answer = send_authorized(std::move(*with_body));
    if (!answer && answer.error().kind != HttpError::Kind::HttpStatus) {
        const std::string text = http_error_message(answer.error());
        const auto reason = answer.error().kind == HttpError::Kind::Network
                                ? AuthFailReason::NetworkUnreachable
                                : AuthFailReason::Unknown;
        fail_lifecycle(auth, reason, "/init network error: " + text);
        const auto kind = answer.error().kind == HttpError::Kind::Unconfigured
                              ? AuthError::Kind::Unconfigured
                              : AuthError::Kind::Middleware;
        return tl::unexpected(AuthError{kind, text});
    }
    HttpResponse response;
    if (answer) {
        response = std::move(*answer);
    } else {
        response.status = answer.error().status;
        response.body = answer.error().body;
    }
    if (!response.ok()) {
        const std::string message = refusal_message(response);
        log::error(kLog, "/init failed: {}", log_excerpt(message));
        fail_lifecycle(auth, reason_for_status(response.status), "/init: " + log_excerpt(message));
        return tl::unexpected(AuthError{AuthError::Kind::InitFailed, message, response.status});
    }

    auto parsed = response.body_error
                      ? tl::expected<InitResponse, AuthError>(tl::unexpected(
                            AuthError{AuthError::Kind::Request, *response.body_error}))
                      : parse_init_response(response.body);
    if (parsed && parsed->jwt_token.empty()) {
        parsed = tl::unexpected(AuthError{AuthError::Kind::InvalidResponse, "/init: no jwt_token"});
    }
    if (!parsed) {
        // Not leaving the session in "authenticating": nothing would ever move it on.
        fail_lifecycle(auth, AuthFailReason::Unknown,
                       "/init: " + log_excerpt(auth_error_message(parsed.error())));
        return tl::unexpected(parsed.error());
    }
    const InitResponse& init = *parsed;

    std::optional<std::string> previous_user;
    {
        std::shared_lock guard(auth.lock);
        previous_user = auth.state.fax_user;
    }
    // Another account's bearer token must not be used for this one.
    const bool switched_account = previous_user != fax_user;

    global.set("Account", "fax_user", fax_user);
    global.set("Account", "authentication_token", authentication_token);
    if (init.domain_uuid) global.set("Account", "domain_uuid", *init.domain_uuid);
    global.set("Account", "all_fax_numbers", string_array(init.all_fax_numbers));
    global.set("Account", "validation_status", true);
    global.set("Token", "jwt_token", init.jwt_token);
    if (switched_account) {
        global.set("Token", "bearer_token", nullptr);
        global.set("Token", "bearer_token_expires_at", nullptr);
        global.set("Token", "bearer_token_retrieved", nullptr);
    }
    if (auto saved = global.save(); !saved) {
        const AuthError err{AuthError::Kind::ConfigPersist, config_error_message(saved.error())};
        fail_lifecycle(auth, AuthFailReason::Unknown, "/init: " + auth_error_message(err));
        return tl::unexpected(err);
    }

    {
        std::unique_lock guard(auth.lock);
        auth.state.fax_user = fax_user;
        auth.state.authentication_token = authentication_token;
        auth.state.domain_uuid = init.domain_uuid;
        auth.state.all_fax_numbers = init.all_fax_numbers;
        auth.state.validation_status = true;
        auth.state.jwt_token = init.jwt_token;
        if (switched_account) {
            auth.state.bearer_token.reset();
            auth.state.bearer_token_expires_at.reset();
            auth.state.bearer_token_retrieved.reset();
        }
    }
    {
        std::unique_lock guard(auth.lock);
        transition_lifecycle(auth, LifecycleAuthenticated{}, "/init succeeded");
    }
    log::info(kLog, "JWT initialization successful");
    return init;
}

}  // namespace quorvel
