/*
 * Plays the account service for tests over HTTP, keeping accounts, tokens, number assignments and
 * tags in memory. A client trades its account token for a JWT at the init route and presents that
 * JWT on the routes that act for an account; a polling route hands out replacement account tokens.
 * Handlers and the test-facing methods work on one shared state under one mutex, so a change made
 * by a test shows in the next request. Time comes from a replaceable clock, which lets a test
 * expire tokens without waiting. The handlers hold a reference to the state, so the server has to
 * stop before the state goes away.
 */
#include "standins/account_standin.h"

#include <httplib.h>

#include <algorithm>
#include <ctime>
#include <mutex>
#include <stdexcept>

namespace quorvel::standins {

namespace {

using Json = nlohmann::json;
using SysClock = std::chrono::system_clock;

// Drops fractions of a second, as the iat and exp claims are written in whole seconds.
std::int64_t epoch_seconds(SysClock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Formats in UTC, which the literal Z promises: the epoch itself gives 1970-01-01T00:00:00Z. That
// is 20 characters, well within the buffer.
std::string rfc3339(SysClock::time_point t) {
    const std::time_t secs = SysClock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// The page sends the account token as typed into its "XXXXX-XXXXX" field.
bool token_matches(const std::string& stored, const std::string& given) {
    if (given == stored) return true;
    // Only a ten-character token has a dashed form: stored ABCDE12345 also accepts ABCDE-12345.
    // Tokens of other lengths must match exactly.
    return stored.size() == 10 && given == stored.substr(0, 5) + "-" + stored.substr(5);
}

std::string join(const std::vector<std::string>& words) {
    std::string out;
    // The separator goes in front of every word but the first, so an empty list gives an empty
    // text.
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

bool has_scope(const Json& claims, const std::string& scope) {
    // Blanks around both the list and the wanted scope make the search match whole words: "fax" is
    // not found in "faxes".
    const std::string s = " " + claims.value("scope", std::string()) + " ";
    return s.find(" " + scope + " ") != std::string::npos;
}

void detail(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(Json{{"detail", text}}.dump(), "application/json");
}

}  // namespace

// What the service knows about one fax user; guarded by the mutex in State.
struct AccountStandin::Account {
    AccountInfo info;
    // Refuses both the account token at init and JWTs already handed out, until
    // issue_pending_token() clears it.
    bool revoked = false;
    std::string last_device_id;
    // The keys decide which numbers can be claimed, and an empty value means free. assign() may
    // add numbers that info.fax_numbers does not list.
    std::map<std::string, std::optional<std::string>> owners;  // number -> device
    // Grows when owners change, so a client can tell whether its view of the assignments is out of
    // date.
    std::int64_t version = 1;
    // Keyed by fax_id, so tagging a fax again replaces its earlier tag.
    std::map<std::string, StoredTag> tags;
    std::string vendor_basic;
    bool liberty_enabled = false;
};

// The data behind both the routes and the public methods. None of the functions in here lock: the
// caller holds the mutex, which is not recursive, and keeps it for as long as it uses a pointer
// from find().
struct AccountStandin::State {
    Now now;
    mutable std::mutex mutex;
    JwtMinter minter;
    std::map<std::string, Account> accounts;  // by fax user
    struct Bearer {
        std::string fax_user;
        SysClock::time_point expires;
    };
    // Expired entries stay in the table; bearer_owner() compares the time on each lookup.
    std::map<std::string, Bearer> bearers;
    // Holds an account token until the device it was issued for completes init with a valid one.
    std::map<std::pair<std::string, std::string>, std::string> pending;  // (domain, device)
    std::chrono::seconds jwt_lifetime = std::chrono::hours(24 * 7);
    std::chrono::seconds bearer_lifetime = std::chrono::hours(2);
    bool jwt_on_assignment = true;

    Account* find(const std::string& fax_user) {
        auto it = accounts.find(fax_user);
        return it == accounts.end() ? nullptr : &it->second;
    }
    const Account* find(const std::string& fax_user) const {
        auto it = accounts.find(fax_user);
        return it == accounts.end() ? nullptr : &it->second;
    }

    // The caller sets the expiry, which may lie in the past to get an expired token. The random
    // jti makes two tokens differ even when they are minted for the same device in the same
    // second.
    std::string mint(const Account& a, const std::string& device_id,
                     const std::vector<std::string>& scopes, SysClock::time_point exp) const {
        const auto t = now();
        return minter.mint({{"sub", a.info.fax_user},
                            {"domain_uuid", a.info.domain_uuid},
                            {"device_id", device_id},
                            {"scope", join(scopes)},
                            {"iat", epoch_seconds(t)},
                            {"exp", epoch_seconds(exp)},
                            {"jti", random_hex(8)}});
    }

    // Records the token before returning it, so bearer_owner() knows it at once. The text put into
    // expires_at, which must not be null, has whole seconds, while the stored expiry keeps the
    // clock's precision.
    std::string issue_bearer(const Account& a, std::string* expires_at) {
        const std::string token = "sk_" + random_hex(24);
        const auto expires = now() + bearer_lifetime;
        bearers[token] = {a.info.fax_user, expires};
        *expires_at = rfc3339(expires);
        return token;
    }

    std::optional<Json> verify(const std::string& jwt) const {
        auto claims = minter.verify(jwt);
        if (!claims) return std::nullopt;
        const auto exp = claims->find("exp");
        // A token without a whole-number expiry is refused, not treated as unlimited.
        if (exp == claims->end() || !exp->is_number_integer()) return std::nullopt;
        // The expiry second itself already counts as expired: with exp 100, the token passes at 99
        // and fails at 100.
        if (exp->get<std::int64_t>() <= epoch_seconds(now())) return std::nullopt;
        return claims;
    }

    // The account of a JWT-authorised request, or the refusal written into `res`.
    Account* authorize(const httplib::Request& req, httplib::Response& res, Json* claims_out) {
        const std::string auth = req.get_header_value("Authorization");
        // "Bearer " is seven characters long, so a header holding nothing more is refused as
        // missing. The prefix is compared case-sensitively.
        if (auth.rfind("Bearer ", 0) != 0 || auth.size() <= 7) {
            detail(res, 401, "missing bearer JWT");
            return nullptr;
        }
        auto claims = verify(auth.substr(7));
        if (!claims) {
            detail(res, 401, "invalid or expired JWT");
            return nullptr;
        }
        // A missing sub claim is looked up as an empty name and normally ends as an unknown
        // account.
        Account* a = find(claims->value("sub", std::string()));
        if (!a) {
            detail(res, 401, "unknown account");
            return nullptr;
        }
        // Checked on each request, so a revocation also hits JWTs that have not expired. The 403
        // sets it apart from the 401 for a bad token.
        if (a->revoked) {
            detail(res, 403, "account token revoked");
            return nullptr;
        }
        // Written only on success; callers that do not need the claims pass null.
        if (claims_out) *claims_out = *claims;
        return a;
    }
};

namespace {

// The body as a JSON object, or a 422 written into `res`.
std::optional<Json> json_object_body(const RecordedRequest& r, httplib::Response& res) {
    // An empty body counts as an empty object. Parsing is told not to throw: malformed text gives
    // a discarded value, which is no object and so ends in the same 422 as a list or a number.
    auto body = Json::parse(r.body.empty() ? std::string("{}") : r.body, nullptr, false);
    if (!body.is_object()) {
        detail(res, 422, "body must be a JSON object");
        return std::nullopt;
    }
    return body;
}

// One element that is not a text refuses the whole list, whereas an empty list is valid and gives
// an empty vector.
std::optional<std::vector<std::string>> string_list(const Json& v) {
    if (!v.is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& e : v) {
        if (!e.is_string()) return std::nullopt;
        out.push_back(e.get<std::string>());
    }
    return out;
}

}  // namespace

// Sets up the clock and key, then the routes. Routes that take a body check its shape before
// locking and before looking at the JWT, so a malformed body gets 422 even when the token is bad
// too.
AccountStandin::AccountStandin(Now now, std::string jwt_key) : state_(std::make_unique<State>()) {
    // Without a clock from the test, real time is used.
    state_->now = now ? std::move(now) : Now([] { return SysClock::now(); });
    if (!jwt_key.empty()) state_->minter = JwtMinter(std::move(jwt_key));
    // The state lives on the heap behind state_, so this reference, captured by the handlers,
    // keeps pointing at the same object.
    State& s = *state_;

    // Names a request's route by its path, the same constant its handler is registered under
    // below. The method must match as well: a GET on a POST route gives the empty name, like an
    // unknown path.
    set_router([](const std::string& method, const std::string& path) -> std::string {
        static const std::vector<std::pair<std::string, const char*>> routes = {
            {"POST", account::kInit},
            {"POST", account::kBearer},
            {"GET", account::kPendingToken},
            {"POST", account::kAssignmentsList},
            {"POST", account::kAssignmentsRequest},
            {"POST", account::kAssignmentsUnregister},
            {"POST", account::kLibertyEnable},
            {"GET", account::kLibertyVendorBasic},
            {"POST", account::kFaxtagsLookup},
            {"POST", account::kFaxtagsTag},
        };
        for (const auto& [m, p] : routes) {
            if (m == method && path == p) return p;
        }
        return "";
    });

    on(account::kInit, [&s](const httplib::Request&, httplib::Response& res, RecordedRequest& r) {
        auto body = json_object_body(r, res);
        if (!body) return;
        // Checked in this order, and the first missing or non-text field is the one named in the
        // reply.
        for (const char* key : {"fax_user", "authentication_token", "device_id"}) {
            if (!body->contains(key) || !(*body)[key].is_string()) {
                detail(res, 422, std::string(key) + " must be a text");
                return;
            }
        }
        const auto fax_user = (*body)["fax_user"].get<std::string>();
        const auto token = (*body)["authentication_token"].get<std::string>();
        const auto device = (*body)["device_id"].get<std::string>();
        std::lock_guard lock(s.mutex);
        Account* a = s.find(fax_user);
        // An unknown user and a wrong token get the same reply, so the client cannot tell which
        // was wrong.
        if (!a || !token_matches(a->info.account_token, token)) {
            detail(res, 401, "Invalid fax user or authentication token");
            return;
        }
        // Reached only with the matching token. Init answers 401 for a revoked account, where the
        // JWT routes answer 403.
        if (a->revoked) {
            detail(res, 401, "Authentication token has been revoked");
            return;
        }
        // Kept for last_device_id() and as the device that mint_jwt() writes into its tokens.
        a->last_device_id = device;
        // A successful init uses up the token waiting for this device, so a later poll gets null.
        s.pending.erase({a->info.domain_uuid, device});
        // The scopes follow the account's current flag, so the first init after enabling Liberty
        // already carries the extra one.
        std::vector<std::string> scopes = {"fax"};
        if (a->liberty_enabled) scopes.push_back(account::kLibertyScope);
        reply_json(res, 200,
                   {{"jwt_token", s.mint(*a, device, scopes, s.now() + s.jwt_lifetime)},
                    {"domain_uuid", a->info.domain_uuid},
                    {"all_fax_numbers", a->info.fax_numbers}});
    });

    on(account::kBearer,
       [&s](const httplib::Request& req, httplib::Response& res, RecordedRequest&) {
           // Locked before authorize(), because the account pointer it returns is used until the
           // reply is written.
           std::lock_guard lock(s.mutex);
           Account* a = s.authorize(req, res, nullptr);
           if (!a) return;
           std::string expires_at;
           const std::string token = s.issue_bearer(*a, &expires_at);
           reply_json(res, 200, {{"bearer_token", token}, {"expires_at", expires_at}});
       });

    on(account::kPendingToken, [&s](const httplib::Request& req, httplib::Response& res,
                                    RecordedRequest&) {
        std::lock_guard lock(s.mutex);
        auto it =
            s.pending.find({req.get_param_value("domain_uuid"), req.get_param_value("device_id")});
        // Nothing waiting is a normal 200 with a null token, not an error. Reading does not remove
        // the entry, so a device may poll again until its init succeeds.
        reply_json(res, 200, {{"token", it == s.pending.end() ? Json() : Json(it->second)}});
    });

    on(account::kAssignmentsList,
       [&s](const httplib::Request& req, httplib::Response& res, RecordedRequest& r) {
           // The body must be an object, but its fields are not read; the JWT alone selects the
           // account.
           if (!json_object_body(r, res)) return;
           std::lock_guard lock(s.mutex);
           Account* a = s.authorize(req, res, nullptr);
           if (!a) return;
           // Starts as an object, so an account without numbers gives {} and not null.
           Json results = Json::object();
           for (const auto& [number, owner] : a->owners) {
               results[number] = {{"status", owner ? "assigned" : "available"},
                                  {"owner", owner ? Json(*owner) : Json()}};
           }
           reply_json(res, 200, {{"results", results}, {"version", a->version}});
       });

    // Builds the handler for both claiming and releasing, which share their checks and reply
    // shape. The flag is captured by value, since the parameter is gone by the time a request
    // arrives.
    auto assignment_change = [&s](bool claim) {
        return
            [&s, claim](const httplib::Request& req, httplib::Response& res, RecordedRequest& r) {
                auto body = json_object_body(r, res);
                if (!body) return;
                // Absent fields become null here and are then caught by the type check below.
                const auto device = body->value("device_id", Json());
                const auto numbers = string_list(body->value("numbers", Json()));
                if (!device.is_string() || !numbers) {
                    detail(res, 422, "device_id must be a text and numbers a list of texts");
                    return;
                }
                // The device comes from the body, not from the device_id claim of the JWT.
                const auto dev = device.get<std::string>();
                std::lock_guard lock(s.mutex);
                Json claims;
                Account* a = s.authorize(req, res, &claims);
                if (!a) return;
                Json results = Json::object();
                bool changed = false;
                for (const auto& n : *numbers) {
                    auto it = a->owners.find(n);
                    if (it == a->owners.end()) {
                        results[n] = {{"status", claim ? "denied" : "not_assigned"},
                                      {"owner", nullptr},
                                      {"detail", "not a number of this account"}};
                    } else if (claim && (!it->second || *it->second == dev)) {
                        // Claiming for device A: a free number is allowed and counts as a change,
                        // one already held by A is allowed without a change, and one held by B is
                        // denied with B named as owner.
                        changed |= !it->second;
                        it->second = dev;
                        results[n] = {{"status", "allowed"}, {"owner", dev}};
                    } else if (claim) {
                        results[n] = {{"status", "denied"}, {"owner", *it->second}};
                    } else if (it->second && *it->second == dev) {
                        // Only the holder can release a number; for others the entry stays and the
                        // reply names the present owner, if there is one.
                        it->second.reset();
                        changed = true;
                        results[n] = {{"status", "unregistered"}, {"owner", nullptr}};
                    } else {
                        results[n] = {{"status", "not_assigned"},
                                      {"owner", it->second ? Json(*it->second) : Json()}};
                    }
                }
                // Goes up once per request, whether one number changed or ten, and stays put if
                // none did.
                if (changed) ++a->version;
                Json reply = {{"results", results}, {"version", a->version}};
                // The new JWT comes with the reply to any claim, even if all numbers were denied,
                // but not with a release.
                if (claim && s.jwt_on_assignment) {
                    std::vector<std::string> scopes;
                    // The new token takes over the scopes of the one presented, so claiming a
                    // number does not lose an extra scope.
                    std::string scope = claims.value("scope", std::string("fax"));
                    // Splits at blanks and skips empty pieces: "fax ab" gives "fax" from 0 to 3,
                    // then p is 4, the missing blank makes q the end at 6, and "ab" is last.
                    for (std::size_t p = 0; p < scope.size();) {
                        auto q = scope.find(' ', p);
                        if (q == std::string::npos) q = scope.size();
                        if (q > p) scopes.push_back(scope.substr(p, q - p));
                        p = q + 1;
                    }
                    reply["jwt_token"] = s.mint(*a, dev, scopes, s.now() + s.jwt_lifetime);
                }
                reply_json(res, 200, reply);
            };
    };
    on(account::kAssignmentsRequest, assignment_change(true));
    on(account::kAssignmentsUnregister, assignment_change(false));

    on(account::kLibertyEnable,
       [&s](const httplib::Request& req, httplib::Response& res, RecordedRequest& r) {
           if (!json_object_body(r, res)) return;
           std::lock_guard lock(s.mutex);
           Json claims;
           Account* a = s.authorize(req, res, &claims);
           if (!a) return;
           // Stays set on the account, so later tokens from init carry the scope too. The JWT in
           // this reply spares the client a new init, as the one it holds lacks the scope.
           a->liberty_enabled = true;
           reply_json(
               res, 200,
               {{"jwt_token", s.mint(*a, claims.value("device_id", std::string()),
                                     {"fax", account::kLibertyScope}, s.now() + s.jwt_lifetime)}});
       });

    on(account::kLibertyVendorBasic,
       [&s](const httplib::Request& req, httplib::Response& res, RecordedRequest&) {
           std::lock_guard lock(s.mutex);
           Json claims;
           Account* a = s.authorize(req, res, &claims);
           if (!a) return;
           // Looks at the token, not at the account's flag: a JWT from before the enabling is
           // still refused here.
           if (!has_scope(claims, account::kLibertyScope)) {
               detail(res, 401, "JWT lacks the scope liberty:basic.read");
               return;
           }
           // add_account() fills in a credential, so a test reaches this by setting an empty one
           // with set_vendor_basic().
           if (a->vendor_basic.empty()) {
               detail(res, 404, "no LibertyRx vendor credential for this account");
               return;
           }
           reply_json(res, 200, {{"basic_b64", a->vendor_basic}});
       });

    on(account::kFaxtagsLookup, [&s](const httplib::Request& req, httplib::Response& res,
                                     RecordedRequest& r) {
        auto body = json_object_body(r, res);
        if (!body) return;
        const auto ids = string_list(body->value("fax_ids", Json()));
        if (!ids) {
            detail(res, 422, "fax_ids must be a list of texts");
            return;
        }
        std::lock_guard lock(s.mutex);
        Account* a = s.authorize(req, res, nullptr);
        if (!a) return;
        Json tags = Json::object();
        for (const auto& id : *ids) {
            auto it = a->tags.find(id);
            // Untagged ids are left out of the reply instead of being listed as null.
            if (it == a->tags.end()) continue;
            tags[id] = {{"fax_id", it->second.fax_id},
                        {"source", it->second.source},
                        {"device_id", it->second.device_id ? Json(*it->second.device_id) : Json()}};
        }
        reply_json(res, 200, {{"tags", tags}});
    });

    on(account::kFaxtagsTag,
       [&s](const httplib::Request& req, httplib::Response& res, RecordedRequest& r) {
           auto body = json_object_body(r, res);
           if (!body) return;
           const auto list = body->value("tags", Json());
           std::vector<StoredTag> tags;
           bool ok = list.is_array();
           // If tags is not a list, the loop runs over an empty one and the 422 below answers.
           for (const auto& t : ok ? list : Json::array()) {
               const auto device = t.is_object() ? t.value("device_id", Json()) : Json();
               // The object test comes first because value() throws on anything else. A missing
               // device_id counts as null, which is allowed.
               if (!t.is_object() || !t.value("fax_id", Json()).is_string() ||
                   !t.value("source", Json()).is_string() ||
                   !(device.is_null() || device.is_string())) {
                   ok = false;
                   break;
               }
               tags.push_back(
                   {t["fax_id"].get<std::string>(), t["source"].get<std::string>(),
                    device.is_string() ? std::optional(device.get<std::string>()) : std::nullopt});
           }
           if (!ok) {
               detail(res, 422, "tags must be a list of {fax_id, source, device_id}");
               return;
           }
           std::lock_guard lock(s.mutex);
           Account* a = s.authorize(req, res, nullptr);
           if (!a) return;
           // Runs only after every entry has passed, so one bad entry means that none is stored.
           // If an id occurs twice the last one wins, though upserted counts the entries sent.
           for (auto& t : tags) a->tags[t.fax_id] = t;
           reply_json(res, 200, {{"ok", true}, {"upserted", tags.size()}});
       });
}

AccountStandin::~AccountStandin() {
    // Runs before the members are destroyed, since handlers still at work use the state by
    // reference.
    stop();
}

// Empty token or domain arguments are replaced by random values, which the returned info reveals.
// Adding an existing user again starts over: owners, tags, version and flags are all reset.
AccountInfo AccountStandin::add_account(const std::string& fax_user, std::string account_token,
                                        std::vector<std::string> fax_numbers,
                                        std::string domain_uuid) {
    if (account_token.empty()) account_token = random_account_token();
    if (domain_uuid.empty()) domain_uuid = random_uuid();
    std::lock_guard lock(state_->mutex);
    Account a;
    a.info = {fax_user, account_token, domain_uuid, std::move(fax_numbers)};
    // All numbers start out free.
    for (const auto& n : a.info.fax_numbers) a.owners[n] = std::nullopt;
    a.vendor_basic = base64_encode("quorvel-standin:" + random_hex(12));
    state_->accounts[fax_user] = a;
    return a.info;
}

std::optional<AccountInfo> AccountStandin::account(const std::string& fax_user) const {
    std::lock_guard lock(state_->mutex);
    const Account* a = state_->find(fax_user);
    return a ? std::optional(a->info) : std::nullopt;
}

void AccountStandin::revoke_account_token(const std::string& fax_user) {
    std::lock_guard lock(state_->mutex);
    // An unknown user is ignored. The account's JWTs are still well-formed, but authorize()
    // refuses them from now on.
    if (Account* a = state_->find(fax_user)) a->revoked = true;
}

// Replaces the account token and lifts a revocation. The old token stops working at init, and the
// new one waits for the given device to poll for it, overwriting one still waiting there.
std::string AccountStandin::issue_pending_token(const std::string& fax_user,
                                                const std::string& device_id) {
    std::lock_guard lock(state_->mutex);
    Account* a = state_->find(fax_user);
    if (!a) throw std::invalid_argument("no such account: " + fax_user);
    a->info.account_token = random_account_token();
    a->revoked = false;
    state_->pending[{a->info.domain_uuid, device_id}] = a->info.account_token;
    return a->info.account_token;
}

// Empty for an unknown user and also until the first successful init.
std::string AccountStandin::last_device_id(const std::string& fax_user) const {
    std::lock_guard lock(state_->mutex);
    const Account* a = state_->find(fax_user);
    return a ? a->last_device_id : std::string();
}

// Affects tokens minted from now on; those already handed out keep the expiry written into them.
void AccountStandin::set_jwt_lifetime(std::chrono::seconds lifetime) {
    std::lock_guard lock(state_->mutex);
    state_->jwt_lifetime = lifetime;
}

void AccountStandin::set_bearer_lifetime(std::chrono::seconds lifetime) {
    std::lock_guard lock(state_->mutex);
    state_->bearer_lifetime = lifetime;
}

// Mints with an expiry and scopes of the test's choice. The device is that of the last init, so
// the claim is empty if there was none.
std::string AccountStandin::mint_jwt(const std::string& fax_user,
                                     std::chrono::system_clock::time_point exp,
                                     std::vector<std::string> scopes) const {
    std::lock_guard lock(state_->mutex);
    const Account* a = state_->find(fax_user);
    if (!a) throw std::invalid_argument("no such account: " + fax_user);
    return state_->mint(*a, a->last_device_id, scopes, exp);
}

// Gives what init followed by the bearer route would, without HTTP. Unlike init it checks no
// account token or revocation, and leaves the last device and any waiting token as they were.
IssuedSession AccountStandin::issue_session(const std::string& fax_user,
                                            const std::string& device_id) {
    std::lock_guard lock(state_->mutex);
    const Account* a = state_->find(fax_user);
    if (!a) throw std::invalid_argument("no such account: " + fax_user);
    std::vector<std::string> scopes = {"fax"};
    if (a->liberty_enabled) scopes.push_back(account::kLibertyScope);
    IssuedSession out;
    out.jwt_token = state_->mint(*a, device_id, scopes, state_->now() + state_->jwt_lifetime);
    out.bearer_token = state_->issue_bearer(*a, &out.expires_at);
    return out;
}

// Takes the claims as they are, with no account lookup and nothing added, so a test can build
// tokens with missing or odd claims.
std::string AccountStandin::mint_jwt_claims(const nlohmann::json& claims) const {
    std::lock_guard lock(state_->mutex);
    return state_->minter.mint(claims);
}

// Applies the same token and expiry checks as a request, but does not ask whether the account
// exists or is revoked.
std::optional<nlohmann::json> AccountStandin::verify_jwt(const std::string& jwt) const {
    std::lock_guard lock(state_->mutex);
    return state_->verify(jwt);
}

// Concerns JWTs only: bearer tokens are looked up in a table and carry on.
void AccountStandin::rotate_jwt_key() {
    std::lock_guard lock(state_->mutex);
    state_->minter.rotate();
}

std::optional<std::string> AccountStandin::bearer_owner(const std::string& bearer_token) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->bearers.find(bearer_token);
    // Unknown and expired tokens look the same to the caller, and the moment of expiry already
    // counts as expired.
    if (it == state_->bearers.end() || it->second.expires <= state_->now()) return std::nullopt;
    return it->second.fax_user;
}

// Forgets the tokens altogether, so issued_bearer_tokens() is empty afterwards as well.
void AccountStandin::expire_bearer_tokens() {
    std::lock_guard lock(state_->mutex);
    state_->bearers.clear();
}

// Sorted by token text, not by time of issue, and including expired ones that were not cleared.
std::vector<std::string> AccountStandin::issued_bearer_tokens() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> out;
    for (const auto& [token, b] : state_->bearers) out.push_back(token);
    return out;
}

// Returns a copy, so the caller can inspect it without the lock; later changes do not show in it.
std::map<std::string, std::optional<std::string>> AccountStandin::assignments(
    const std::string& fax_user) const {
    std::lock_guard lock(state_->mutex);
    const Account* a = state_->find(fax_user);
    return a ? a->owners : std::map<std::string, std::optional<std::string>>{};
}

// Sets the owner without the rules of the claim route: it can take a number from another device,
// free it with an empty value, or add a new one. The version goes up even if nothing differs.
void AccountStandin::assign(const std::string& fax_user, const std::string& number,
                            std::optional<std::string> device) {
    std::lock_guard lock(state_->mutex);
    if (Account* a = state_->find(fax_user)) {
        a->owners[number] = std::move(device);
        ++a->version;
    }
}

void AccountStandin::set_jwt_on_assignment(bool on) {
    std::lock_guard lock(state_->mutex);
    state_->jwt_on_assignment = on;
}

std::map<std::string, StoredTag> AccountStandin::tags(const std::string& fax_user) const {
    std::lock_guard lock(state_->mutex);
    const Account* a = state_->find(fax_user);
    return a ? a->tags : std::map<std::string, StoredTag>{};
}

void AccountStandin::set_tag(const std::string& fax_user, StoredTag tag) {
    std::lock_guard lock(state_->mutex);
    // Using the tag's own id as key is fine here: std::move is only a cast, and the contents move
    // in the assignment, after the key has been looked up.
    if (Account* a = state_->find(fax_user)) a->tags[tag.fax_id] = std::move(tag);
}

// An empty value makes the credential route answer 404.
void AccountStandin::set_vendor_basic(const std::string& fax_user, std::string basic_b64) {
    std::lock_guard lock(state_->mutex);
    if (Account* a = state_->find(fax_user)) a->vendor_basic = std::move(basic_b64);
}

bool AccountStandin::liberty_enabled(const std::string& fax_user) const {
    std::lock_guard lock(state_->mutex);
    const Account* a = state_->find(fax_user);
    return a && a->liberty_enabled;
}

}  // namespace quorvel::standins
