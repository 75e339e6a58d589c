#include "standins/account_standin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "standins/test_http.h"

namespace quorvel::standins {
namespace {

using namespace std::chrono_literals;
using testing::get;
using testing::post_json;
using Json = nlohmann::json;

constexpr const char* kUser = "100@fax.test";
constexpr const char* kToken = "1234567890";

// The server starts in the constructor, after the account exists, so every test body can send
// requests at once.
class AccountStandinTest : public ::testing::Test {
  protected:
    AccountStandinTest() : account([this] { return now.load(); }) {
        account.add_account(kUser, kToken, {"5555550100", "5555550101"});
        account.start();
    }

    std::string url(const std::string& path) const { return account.base_url() + path; }

    // Logs in and returns the reply body. It uses EXPECT because gtest's ASSERT macros need a
    // function returning void, so a failed login is reported but the body is still parsed. Each
    // call also counts as a request to /init and uses up a scripted answer if one is queued.
    Json init(const std::string& token = kToken, const std::string& device = "WS-1") {
        auto r = post_json(
            url("/init"),
            {{"fax_user", kUser}, {"authentication_token", token}, {"device_id", device}});
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json();
    }

    // Atomic because the server reads it while handling requests, away from the test thread that
    // moves it. It must stay declared above `account`: members are built in order and destroyed in
    // reverse, so the clock outlives the server whose callback reads it.
    std::atomic<std::chrono::system_clock::time_point> now{
        std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))};
    AccountStandin account;
};

// The refused tokens are a changed last digit, a missing digit and an empty text. The empty one
// gets 401 rather than 422 because the member is present and is a text.
TEST_F(AccountStandinTest, InitAcceptsTheTokenAsTypedAndRefusesOthers) {
    struct Case {
        const char* token;
        long status;
    } cases[] = {{"1234567890", 200},
                 {"12345-67890", 200},
                 {"1234567891", 401},
                 {"123456789", 401},
                 {"", 401}};
    for (const auto& c : cases) {
        auto r =
            post_json(url("/init"),
                      {{"fax_user", kUser}, {"authentication_token", c.token}, {"device_id", "d"}});
        EXPECT_EQ(r.status, c.status) << c.token;
        if (c.status == 200) {
            EXPECT_EQ(r.json()["all_fax_numbers"], Json({"5555550100", "5555550101"}));
            EXPECT_TRUE(r.json()["domain_uuid"].is_string());
        } else {
            EXPECT_TRUE(r.json()["detail"].is_string()) << r.body;
        }
    }
    // The token is a number and device_id is absent, so the request fails on its shape, before any
    // question of a wrong token.
    auto bad = post_json(url("/init"), {{"fax_user", kUser}, {"authentication_token", 5}});
    EXPECT_EQ(bad.status, 422);
}

TEST_F(AccountStandinTest, JwtCarriesChosenExpiryAndVerifiesOnlyHere) {
    account.set_jwt_lifetime(3600s);
    const std::string jwt = init()["jwt_token"];

    // Three base64url pieces without padding; the payload's exp is now + lifetime.
    ASSERT_EQ(std::count(jwt.begin(), jwt.end(), '.'), 2);
    EXPECT_EQ(jwt.find('='), std::string::npos);
    // Cuts out the middle piece: in "aa.bbb.cc" the dots are at 2 and 6, so it takes 6 - 2 - 1 = 3
    // characters from position 3.
    auto payload =
        base64url_decode(jwt.substr(jwt.find('.') + 1, jwt.rfind('.') - jwt.find('.') - 1));
    ASSERT_TRUE(payload);
    auto claims = Json::parse(*payload);
    EXPECT_EQ(claims["exp"], 1'800'000'000 + 3600);
    EXPECT_EQ(claims["sub"], kUser);
    EXPECT_EQ(claims["device_id"], "WS-1");
    EXPECT_TRUE(account.verify_jwt(jwt));

    // Same user and account token, but this instance signs with its own random key, so the
    // signature does not match.
    AccountStandin other;
    other.add_account(kUser, kToken);
    EXPECT_FALSE(other.verify_jwt(jwt));

    // Tampered payload, expiry reached, rotated key: all refused by /bearer with 401.
    std::string tampered = jwt;
    // Changes one character inside the payload and leaves the signature as it was, so the two no
    // longer belong together.
    tampered[jwt.find('.') + 3] ^= 1;
    EXPECT_EQ(post_json(url("/bearer"), Json(), tampered).status, 401);
    EXPECT_EQ(post_json(url("/bearer"), Json(), jwt).status, 200);
    // The clock now equals "exp" exactly, so this pins the boundary: a JWT is already refused in
    // the second it expires.
    now = now.load() + 3600s;
    EXPECT_EQ(post_json(url("/bearer"), Json(), jwt).status, 401);
    // A token with ten seconds left works at the new time, which shows that the refusal above came
    // from expiry. It also gives the key rotation a token that was valid just before.
    const auto fresh = account.mint_jwt(kUser, now.load() + 10s);
    EXPECT_EQ(post_json(url("/bearer"), Json(), fresh).status, 200);
    account.rotate_jwt_key();
    EXPECT_EQ(post_json(url("/bearer"), Json(), fresh).status, 401);
}

TEST_F(AccountStandinTest, BearerTokensExpireAndRevocationAnswersAsRevoked) {
    account.set_bearer_lifetime(7200s);
    const std::string jwt = init()["jwt_token"];
    auto r = post_json(url("/bearer"), Json(), jwt);
    ASSERT_EQ(r.status, 200);
    const std::string bearer = r.json()["bearer_token"];
    EXPECT_EQ(r.json()["expires_at"], "2027-01-15T10:00:00Z");  // 1'800'000'000 + 2 h
    EXPECT_EQ(account.bearer_owner(bearer), kUser);
    EXPECT_FALSE(account.bearer_owner("sk_forged"));
    // Lands exactly on the bearer token's expiry, when it no longer has an owner. The JWT keeps
    // its default seven days, so it is still valid below and /bearer answers 403 for the
    // revocation, not 401 for an expired JWT.
    now = now.load() + 7200s;
    EXPECT_FALSE(account.bearer_owner(bearer));

    account.revoke_account_token(kUser);
    EXPECT_EQ(post_json(url("/bearer"), Json(), jwt).status, 403);
    auto again = post_json(
        url("/init"), {{"fax_user", kUser}, {"authentication_token", kToken}, {"device_id", "d"}});
    EXPECT_EQ(again.status, 401);
    EXPECT_EQ(again.json()["detail"], "Authentication token has been revoked");
}

TEST_F(AccountStandinTest, ScriptedAnswersComeFirstThenNormalWork) {
    // Queued answers are used up one per request in the order given; the fourth request finds the
    // queue empty and gets the normal reply.
    account.script(account::kInit, Scripted::json(503, {{"detail", "maintenance"}}));
    account.script(account::kInit, Scripted::drop());
    account.script(account::kInit, Scripted::reply(200, "not json", "text/plain"));

    const Json body = {{"fax_user", kUser}, {"authentication_token", kToken}, {"device_id", "d"}};
    auto first = post_json(url("/init"), body);
    EXPECT_EQ(first.status, 503);
    EXPECT_EQ(first.json()["detail"], "maintenance");
    auto second = post_json(url("/init"), body);
    EXPECT_NE(second.code, CURLE_OK);  // the connection closed without any answer
    // No status line ever arrived, so the status stays 0.
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(post_json(url("/init"), body).body, "not json");
    EXPECT_EQ(post_json(url("/init"), body).status, 200);

    auto recorded = account.requests_to(account::kInit);
    // Fatal on purpose, since the next lines index into the list. The dropped request is at index
    // 1: it is recorded although it got no answer.
    ASSERT_EQ(recorded.size(), 4u);
    EXPECT_EQ(recorded[1].json_body(), body);
    EXPECT_EQ(recorded[1].method, "POST");
    EXPECT_EQ(recorded[1].header("content-type"), "application/json");

    // Unlike a queued script, an override answers every request to its path until cleared, hence
    // the two 500s. Other paths are untouched, so init() still works.
    account.set_override(account::kBearer, Scripted::reply(500, "down"));
    const std::string jwt = init()["jwt_token"];
    EXPECT_EQ(post_json(url("/bearer"), Json(), jwt).status, 500);
    EXPECT_EQ(post_json(url("/bearer"), Json(), jwt).status, 500);
    account.clear_override(account::kBearer);
    EXPECT_EQ(post_json(url("/bearer"), Json(), jwt).status, 200);
}

TEST_F(AccountStandinTest, HeldBearerCallsAreCountedWhileInFlight) {
    const std::string jwt = init()["jwt_token"];
    auto gate = std::make_shared<Gate>();
    constexpr int kCalls = 4;
    // One hold per call, queued before any thread starts, so no call can slip through unheld. Once
    // the gate opens, a held call continues to the normal answer, which is why 200 is expected.
    for (int i = 0; i < kCalls; ++i) account.script(account::kBearer, Scripted::hold(gate));
    std::vector<std::thread> callers;
    std::atomic<int> ok{0};
    for (int i = 0; i < kCalls; ++i) {
        callers.emplace_back([&] { ok += post_json(url("/bearer"), Json(), jwt).status == 200; });
    }
    // Waits until all four requests have arrived; reading the concurrency earlier could see fewer.
    // The gate must stay shut until that reading is done.
    ASSERT_TRUE(account.wait_for_requests(account::kBearer, kCalls));
    EXPECT_EQ(account.concurrency(account::kBearer).current, kCalls);
    gate->open();
    // Joining comes before the checks because `ok` is complete only when every caller has
    // finished, and the threads hold references to locals of this test.
    for (auto& t : callers) t.join();
    EXPECT_EQ(ok, kCalls);
    EXPECT_EQ(account.concurrency(account::kBearer).current, 0);
    EXPECT_EQ(account.concurrency(account::kBearer).maximum, kCalls);
    EXPECT_EQ(account.requests_to(account::kBearer)[0].header("Authorization"), "Bearer " + jwt);
}

TEST_F(AccountStandinTest, AssignmentsBelongToOneDeviceAtATime) {
    const std::string jwt = init()["jwt_token"];
    auto claim = post_json(url("/assignments.request"),
                           {{"device_id", "WS-1"}, {"numbers", {"5555550100", "5555559999"}}}, jwt);
    ASSERT_EQ(claim.status, 200) << claim.body;
    EXPECT_EQ(claim.json()["results"]["5555550100"],
              Json({{"status", "allowed"}, {"owner", "WS-1"}}));
    // This number is not on the account. It is denied on its own while the request as a whole
    // still succeeds with 200.
    EXPECT_EQ(claim.json()["results"]["5555559999"]["status"], "denied");
    EXPECT_TRUE(account.verify_jwt(claim.json()["jwt_token"]));

    // Sent with the JWT issued to WS-1, yet denied as WS-2: the device in the body decides, not
    // the one in the token.
    auto other = post_json(url("/assignments.request"),
                           {{"device_id", "WS-2"}, {"numbers", {"5555550100"}}}, jwt);
    EXPECT_EQ(other.json()["results"]["5555550100"],
              Json({{"status", "denied"}, {"owner", "WS-1"}}));

    auto list = post_json(url("/assignments.list"), Json::object(), jwt).json();
    EXPECT_EQ(list["results"]["5555550100"]["owner"], "WS-1");
    EXPECT_EQ(list["results"]["5555550101"], Json({{"status", "available"}, {"owner", nullptr}}));

    auto release =
        post_json(url("/assignments.unregister"),
                  {{"device_id", "WS-1"}, {"numbers", {"5555550100", "5555550101"}}}, jwt);
    EXPECT_EQ(release.json()["results"]["5555550100"]["status"], "unregistered");
    EXPECT_EQ(release.json()["results"]["5555550101"]["status"], "not_assigned");
    // Releasing a number raises the version above the one listed before, so a client can tell that
    // its list is out of date.
    EXPECT_GT(release.json()["version"].get<int>(), list["version"].get<int>());
    // A released number stays in the map with no owner; at() would throw if the entry had been
    // removed.
    EXPECT_FALSE(account.assignments(kUser).at("5555550100"));
    EXPECT_EQ(post_json(url("/assignments.list"), Json::object()).status, 401);
}

TEST_F(AccountStandinTest, PendingTokenRecoversARevokedAccount) {
    // The domain UUID is random for each fixture, so it has to be read from a login before the URL
    // can be built. "WS%201" arrives at the server as the device "WS 1".
    const auto domain = init()["domain_uuid"].get<std::string>();
    const auto pending_url = url("/init/pending_token?domain_uuid=" + domain + "&device_id=WS%201");
    EXPECT_TRUE(get(pending_url).json()["token"].is_null());

    account.revoke_account_token(kUser);
    const auto fresh = account.issue_pending_token(kUser, "WS 1");
    // Reading the pending token does not use it up. Only the /init below, which itself expects
    // 200, clears it.
    EXPECT_EQ(get(pending_url).json()["token"], fresh);
    EXPECT_EQ(account.requests_to(account::kPendingToken).back().params.find("device_id")->second,
              "WS 1");
    init(fresh, "WS 1");
    EXPECT_TRUE(get(pending_url).json()["token"].is_null());
}

TEST_F(AccountStandinTest, LibertyVendorCredentialNeedsTheUpgradedScope) {
    const std::string jwt = init()["jwt_token"];
    auto refused = get(url("/integrations/libertyrx/vendor_basic.get"), jwt);
    EXPECT_EQ(refused.status, 401);
    auto enable = post_json(url("/integrations/libertyrx/enable"), Json::object(), jwt);
    ASSERT_EQ(enable.status, 200);
    // The scope is carried in the JWT, so the caller has to switch to this new token; the one from
    // /init was refused above.
    const std::string upgraded = enable.json()["jwt_token"];
    account.set_vendor_basic(kUser, "dmVuZG9yOnNlY3JldA==");
    auto vendor = get(url("/integrations/libertyrx/vendor_basic.get"), upgraded);
    EXPECT_EQ(vendor.status, 200);
    EXPECT_EQ(vendor.json()["basic_b64"], "dmVuZG9yOnNlY3JldA==");
    EXPECT_TRUE(account.liberty_enabled(kUser));
}

TEST_F(AccountStandinTest, FaxTagsAreStoredAndLookedUp) {
    const std::string jwt = init()["jwt_token"];
    auto tag = post_json(url("/faxtags/tag"),
                         {{"tags",
                           {{{"device_id", nullptr}, {"fax_id", "61"}, {"source", "crx"}},
                            {{"device_id", "WS-1"}, {"fax_id", "62"}, {"source", "lrx"}}}}},
                         jwt);
    EXPECT_EQ(tag.json(), Json({{"ok", true}, {"upserted", 2}}));
    auto lookup = post_json(url("/faxtags/lookup"), {{"fax_ids", {"61", "62", "63"}}}, jwt).json();
    EXPECT_EQ(lookup["tags"]["61"]["source"], "crx");
    // A tag without a device comes back with an explicit null, whereas an unknown fax id such as
    // "63" is left out of the reply altogether.
    EXPECT_TRUE(lookup["tags"]["61"]["device_id"].is_null());
    EXPECT_EQ(lookup["tags"]["62"]["device_id"], "WS-1");
    EXPECT_FALSE(lookup["tags"].contains("63"));
    // Here fax_id is a number instead of a text, so the request is rejected for its shape.
    EXPECT_EQ(post_json(url("/faxtags/tag"), {{"tags", {{{"fax_id", 5}}}}}, jwt).status, 422);
}

}  // namespace
}  // namespace quorvel::standins
