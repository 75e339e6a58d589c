#include "http/http_middleware.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "auth/session_fixture.h"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;
using standins::Scripted;
namespace account_ep = standins::account;

class HttpMiddlewareTest : public SessionFixture {
  protected:
    // With authorization and refresh both off, this request works without connect(), so the retry
    // tests see connection handling alone.
    RequestSpec pending_token_get() {
        RequestSpec spec = qvapi_get(http, "/init/pending_token?domain_uuid=d&device_id=w");
        spec.auth = AuthMode::None;
        spec.refresh_on_401 = false;
        return spec;
    }

    // Dereferencing the result without a check is fine here: with_json fails on values that cannot
    // be written as JSON, and this body is a fixed empty list.
    RequestSpec lookup() {
        return *RequestSpec::with_json(qvapi_post(http, account_ep::kFaxtagsLookup),
                                       Json{{"fax_ids", Json::array()}});
    }

    // Attempt numbers in the order the events were raised, so a single comparison covers how many
    // there were, their numbering and their order.
    std::vector<std::uint32_t> network_error_attempts() const {
        std::vector<std::uint32_t> out;
        for (const auto& e : events->named("network_error")) out.push_back(e.payload["attempt"]);
        return out;
    }
};

TEST_F(HttpMiddlewareTest, DroppedConnectionsAreTriedThreeTimesWithDoublingWaits) {
    account->script(account_ep::kPendingToken, Scripted::drop());
    account->script(account_ep::kPendingToken, Scripted::drop());

    auto answer = send_for_json(pending_token_get());

    ASSERT_TRUE(answer) << http_error_message(answer.error());
    EXPECT_EQ(account->request_count(account_ep::kPendingToken), 3u);
    EXPECT_EQ(clock->total_slept(), 750ms);  // 250 ms after attempt 1, 500 ms after attempt 2
    EXPECT_EQ(network_error_attempts(), (std::vector<std::uint32_t>{1, 2}));
    const auto first = events->named("network_error").front().payload;
    EXPECT_EQ(first["url"], account->base_url() + "/init/pending_token?domain_uuid=d&device_id=w");
    // A sorted object would put `attempt` first, so this fails if the payload stops keeping
    // insertion order.
    EXPECT_EQ(first.begin().key(), "url");  // keys in declared order: url, attempt, error
    // The event carries the bare cause. The "network: " prefix belongs to http_error_message and
    // must not leak into the payload.
    EXPECT_FALSE(first["error"].get<std::string>().starts_with("network: "));
    EXPECT_TRUE(log_contains("(attempt 1/3)"));
    EXPECT_TRUE(log_contains("backing off 250ms"));
    EXPECT_TRUE(log_contains("(attempt 2/3)"));
    EXPECT_TRUE(log_contains("backing off 500ms"));
}

// Waits and events belong to the gap before a further attempt. The third drop has no attempt after
// it, so three requests give two events, two sleeps and no log line for attempt 3; its error goes
// to the caller instead.
TEST_F(HttpMiddlewareTest, ThreeDroppedConnectionsGiveNetworkAfterTwoWaits) {
    for (int i = 0; i < 3; ++i) account->script(account_ep::kPendingToken, Scripted::drop());

    auto answer = send_authorized(pending_token_get());

    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, HttpError::Kind::Network);
    EXPECT_THAT(http_error_message(answer.error()), ::testing::StartsWith("network: "));
    EXPECT_EQ(account->request_count(account_ep::kPendingToken), 3u);
    EXPECT_EQ(network_error_attempts(), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_FALSE(log_contains("attempt 3/3"));
    EXPECT_EQ(clock->sleep_calls(), 2u);
}

TEST_F(HttpMiddlewareTest, ErrorStatusesAreNeverRetried) {
    // An override answers each request to the endpoint, unlike a script entry, which is used up. A
    // wrongly retried 500 would therefore fail again and show as a request count above 1.
    account->set_override(account_ep::kPendingToken, Scripted::reply(500, "down for maintenance"));

    auto answer = send_for_json(pending_token_get());

    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, HttpError::Kind::HttpStatus);
    EXPECT_EQ(http_error_message(answer.error()), "HTTP 500: down for maintenance");
    EXPECT_EQ(account->request_count(account_ep::kPendingToken), 1u);
    EXPECT_EQ(clock->sleep_calls(), 0u);
    EXPECT_TRUE(events->named("network_error").empty());
}

// No connect() here, so there is no JWT. The check comes before the connection and before the 401
// handling: a missing token starts no refresh, reaches no server and raises no event.
TEST_F(HttpMiddlewareTest, AMissingTokenFailsBeforeAnythingIsSent) {
    struct Case {
        AuthMode mode;
        const char* text;
    } cases[] = {{AuthMode::Jwt, "auth unavailable: no JWT token"},
                 {AuthMode::Bearer, "auth unavailable: no SkySwitch bearer token"}};
    {
        // The token state is shared with the session code, so even a test changes it under the
        // session's lock.
        std::unique_lock guard(auth->lock);
        auth->state.bearer_token = "";  // present but empty counts as missing
    }
    for (const auto& c : cases) {
        RequestSpec spec = lookup();
        // The same request fails with a different text for each mode, which shows that the mode
        // alone picks the token looked for.
        spec.auth = c.mode;
        auto answer = send_authorized(std::move(spec));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().kind, HttpError::Kind::AuthUnavailable);
        EXPECT_EQ(http_error_message(answer.error()), c.text);
    }
    EXPECT_TRUE(account->requests().empty());
    EXPECT_TRUE(events->events().empty());
}

TEST_F(HttpMiddlewareTest, TokensGoIntoTheAuthorizationHeaderAndHeadersFollowInOrder) {
    // connect() returns the JWT it set up, which is the value the header must carry after "Bearer
    // ".
    const std::string jwt = connect();
    RequestSpec spec = lookup();
    spec.headers = {{"X-One", "1"}, {"X-Two", "2"}};

    ASSERT_TRUE(send_for_json(std::move(spec)));

    const auto sent = account->requests_to(account_ep::kFaxtagsLookup).at(0);
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + jwt);
    EXPECT_EQ(sent.header("X-Two"), "2");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.json_body(), (Json{{"fax_ids", Json::array()}}));
}

TEST_F(HttpMiddlewareTest, A401IsRefreshedOnceAndResentWithTheNewToken) {
    const std::string old_jwt = connect();
    // A key rotation at the backend: the cached JWT is refused everywhere, so the refresh must
    // re-initialise the session before the request can go through again.
    account->rotate_jwt_key();

    auto answer = send_for_json(lookup());

    ASSERT_TRUE(answer) << http_error_message(answer.error());
    const auto lookups = account->requests_to(account_ep::kFaxtagsLookup);
    ASSERT_EQ(lookups.size(), 2u);
    EXPECT_EQ(lookups[0].header("Authorization"), "Bearer " + old_jwt);
    // Read after the send, because the refresh is what puts the new JWT into the cache. Read
    // earlier, it would still be the old one.
    const std::string new_jwt = *cache().jwt_token;
    EXPECT_NE(new_jwt, old_jwt);
    EXPECT_EQ(lookups[1].header("Authorization"), "Bearer " + new_jwt);
    // connect() leaves no init request in the counts, so this one comes from the refresh. More
    // than one would mean the session was set up again needlessly.
    EXPECT_EQ(account->request_count(account_ep::kInit), 1u);
    EXPECT_TRUE(log_contains("HTTP 401 on " + account->base_url() +
                             "/faxtags/lookup — refreshing tokens and retrying once"));
    EXPECT_TRUE(events->named("auth_failed").empty());
}

// Guards against an endless loop: one 401 allows one refresh and one resend, and a second 401 ends
// the request. The caller gets the server's own 401 text, while auth_failed gives the reason as
// "401 after refresh".
TEST_F(HttpMiddlewareTest, A401AfterTheRefreshIsReportedAndReturned) {
    connect();
    std::atomic<int> refreshes{0};
    http = make_http([&](HttpMiddleware&) -> tl::expected<void, std::string> {
        ++refreshes;
        return {};
    });
    // The middleware made just above knows no event receiver yet. Without this call the
    // auth_failed event checked below would be dropped.
    http->set_app_handle(events);
    account->set_override(account_ep::kFaxtagsLookup, Scripted::reply(401, R"({"detail":"no"})"));

    auto answer = send_for_json(lookup());

    ASSERT_FALSE(answer);
    EXPECT_EQ(http_error_message(answer.error()), R"(HTTP 401: {"detail":"no"})");
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(account->request_count(account_ep::kFaxtagsLookup), 2u);
    const auto failed = events->named("auth_failed");
    ASSERT_EQ(failed.size(), 1u);
    // Compares the serialised text, not the parsed value, so the key order `url`, `reason` is
    // checked too.
    EXPECT_EQ(failed[0].text, R"({"url":")" + account->base_url() +
                                  R"(/faxtags/lookup","reason":"401 after refresh"})");
}

// When the refresh fails, its error replaces the 401: the caller sees RefreshFailed with the
// refresh's text after "auth refresh failed: ". The event's reason is the same full message, so
// page and caller read one wording.
TEST_F(HttpMiddlewareTest, AFailedRefreshEndsTheRequestWithoutResend) {
    connect();
    http = make_http([](HttpMiddleware&) -> tl::expected<void, std::string> {
        return tl::unexpected(std::string("/bearer failed: HTTP 403: revoked"));
    });
    http->set_app_handle(events);
    account->script(account_ep::kFaxtagsLookup, Scripted::reply(401));

    auto answer = send_for_json(lookup());

    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, HttpError::Kind::RefreshFailed);
    EXPECT_EQ(http_error_message(answer.error()),
              "auth refresh failed: /bearer failed: HTTP 403: revoked");
    EXPECT_EQ(account->request_count(account_ep::kFaxtagsLookup), 1u);
    const auto failed = events->named("auth_failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].payload["reason"], http_error_message(answer.error()));
}

// With the flag off, a 401 takes the same path as other error statuses. The zero bearer and init
// counts prove that no refresh was even tried.
TEST_F(HttpMiddlewareTest, A401WithoutRefreshOn401IsAnErrorStatus) {
    connect();
    account->script(account_ep::kFaxtagsLookup, Scripted::reply(401, "expired"));
    RequestSpec spec = lookup();
    spec.refresh_on_401 = false;

    auto answer = send_for_json(std::move(spec));

    ASSERT_FALSE(answer);
    EXPECT_EQ(http_error_message(answer.error()), "HTTP 401: expired");
    EXPECT_EQ(account->request_count(account_ep::kBearer), 0u);
    EXPECT_EQ(account->request_count(account_ep::kInit), 0u);
}

TEST_F(HttpMiddlewareTest, AMultipartBodyIsSentAtMostOnce) {
    connect();
    // Builds a new form on each call, since a send takes the spec and its body with it.
    auto multipart = [&] {
        RequestSpec spec = qvapi_post(http, account_ep::kFaxtagsTag);
        spec.body = RequestBody::multipart(MultipartForm()
                                               .text("to", "5555550100")
                                               .file("file", "a.pdf", "application/pdf", "%PDF"));
        return spec;
    };

    // A kept-alive connection first: the client must not quietly resend the form on it either.
    ASSERT_TRUE(send_for_json(lookup()));
    account->script(account_ep::kFaxtagsTag, Scripted::drop());
    auto dropped = send_authorized(multipart());
    ASSERT_FALSE(dropped);
    EXPECT_EQ(http_error_message(dropped.error()),
              "request body not retryable: multipart body cannot be retried after network error");
    EXPECT_EQ(account->request_count(account_ep::kFaxtagsTag), 1u);
    // The event for attempt 1 is raised although no retry follows, unlike the last attempt of a
    // body that can be resent.
    EXPECT_EQ(network_error_attempts(), (std::vector<std::uint32_t>{1}));

    // A 401 on a form is returned as it is: the form is gone, there is nothing to resend.
    account->clear_requests();
    account->script(account_ep::kFaxtagsTag, Scripted::reply(401, "expired"));
    auto refused = send_authorized(multipart());
    ASSERT_FALSE(refused);
    EXPECT_EQ(http_error_message(refused.error()), "HTTP 401: expired");
    EXPECT_EQ(account->request_count(account_ep::kFaxtagsTag), 1u);
    // The form request asks for no special 401 handling, yet no refresh runs: new tokens would be
    // of no use without a body to resend.
    EXPECT_EQ(account->request_count(account_ep::kBearer), 0u);

    // The one attempt carries the whole form.
    account->clear_requests();
    account->script(account_ep::kFaxtagsTag, Scripted::reply(200, "{}"));
    ASSERT_TRUE(send_for_json(multipart()));
    const auto sent = account->requests_to(account_ep::kFaxtagsTag).at(0);
    ASSERT_NE(sent.part("file"), nullptr);
    EXPECT_EQ(sent.part("file")->filename, "a.pdf");
    EXPECT_EQ(sent.part("file")->content, "%PDF");
    EXPECT_EQ(sent.part("to")->content, "5555550100");
}

TEST_F(HttpMiddlewareTest, BodiesThatCannotBeReadOrParsed) {
    account->script(account_ep::kPendingToken, Scripted::reply(200, "<html>", "text/html"));
    auto not_json = send_for_json(pending_token_get());
    ASSERT_FALSE(not_json);
    // A 200 whose body does not parse as JSON is reported as a Network error, not as
    // InvalidResponse. Callers that branch on the kind depend on this.
    EXPECT_EQ(not_json.error().kind, HttpError::Kind::Network);

    account->script(account_ep::kPendingToken,
                    Scripted::reply(200, "\x01\x02", "application/octet-stream"));
    // send_for_bytes hands the body over unparsed, so bytes that are not text or JSON come back
    // unchanged.
    auto bytes = send_for_bytes(pending_token_get());
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, (Bytes{1, 2}));
}

TEST_F(HttpMiddlewareTest, ConcurrentRefreshesOn401AreSerialised) {
    connect();
    constexpr int kRequests = 4;
    // Every first request is held until all have arrived, so all four meet their 401 together.
    auto gate = std::make_shared<standins::Gate>();
    for (int i = 0; i < kRequests; ++i) {
        account->script(account_ep::kFaxtagsLookup, Scripted::reply(401).with_gate(gate));
        // Slow refreshes give overlapping ones every chance to show.
        account->script(account_ep::kBearer, Scripted::delayed(20ms));
    }

    std::vector<std::thread> threads;
    std::atomic<int> succeeded{0};
    for (int i = 0; i < kRequests; ++i) {
        threads.emplace_back([&] {
            if (send_for_json(lookup())) ++succeeded;
        });
    }
    // The gate may open only once all four requests are held. Opened earlier, one request could
    // finish its refresh before another had met its 401, and the maximum of 1 below would prove
    // nothing.
    ASSERT_TRUE(account->wait_for_requests(account_ep::kFaxtagsLookup, kRequests));
    gate->open();
    for (auto& t : threads) t.join();

    EXPECT_EQ(succeeded, kRequests);
    EXPECT_EQ(account->request_count(account_ep::kBearer), static_cast<std::size_t>(kRequests));
    EXPECT_EQ(account->concurrency(account_ep::kBearer).maximum, 1);
}

TEST_F(HttpMiddlewareTest, PlainHttpIsRefusedExceptToLoopback) {
    RequestSpec spec = pending_token_get();
    spec.url = "http://qvapi.example.com/init/pending_token";
    auto answer = send_authorized(std::move(spec));
    ASSERT_FALSE(answer);
    EXPECT_EQ(http_error_message(answer.error()),
              "network: https required for non-loopback host qvapi.example.com");
    // The message starts with "network: ", yet the refusal is not handled as a dropped connection:
    // it is final and costs no wait.
    EXPECT_EQ(clock->sleep_calls(), 0u);

    RequestSpec local = pending_token_get();
    local.url = "http://localhost:" + std::to_string(account->port()) + "/init/pending_token";
    EXPECT_TRUE(send_for_json(std::move(local)));
}

TEST_F(HttpMiddlewareTest, RedirectsAreNotFollowedSoTheTokenStaysHome) {
    connect();
    // A second server on an address of its own. Its empty request list proves that the client did
    // not go after the Location header.
    standins::AccountStandin elsewhere;
    elsewhere.start();
    account->script(account_ep::kFaxtagsLookup, [&] {
        Scripted s = Scripted::reply(302, "");
        s.headers = {{"Location", elsewhere.base_url() + "/faxtags/lookup"}};
        return s;
    }());

    auto answer = send_authorized(lookup());

    // A 302 is no error for send_authorized; the caller gets the answer and has to look at its
    // status.
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 302);
    EXPECT_TRUE(elsewhere.requests().empty());
    elsewhere.stop();
}

TEST_F(HttpMiddlewareTest, EventsBeforeTheAppHandleAreDroppedQuietly) {
    http = make_http({});  // no app handle yet
    account->script(account_ep::kPendingToken, Scripted::drop());
    // The drop raises a network_error event with no receiver. Losing the event must not stop the
    // retry, which succeeds.
    EXPECT_TRUE(send_for_json(pending_token_get()));
    EXPECT_TRUE(events->events().empty());

    http->set_app_handle(events);
    // Now a receiver is there but refuses events. Delivery is best effort, so the request has to
    // succeed all the same.
    events->fail_with("page gone");
    account->script(account_ep::kPendingToken, Scripted::drop());
    EXPECT_TRUE(send_for_json(pending_token_get()));
}

TEST_F(HttpMiddlewareTest, WithJsonRefusesValuesThatCannotBeWritten) {
    // These two bytes are not valid UTF-8, which JSON text cannot hold. The failure comes back
    // while the spec is built, before there is a request to send.
    auto spec = RequestSpec::with_json(qvapi_post(http, "/x"), Json{{"bad", "\xff\xfe"}});
    ASSERT_FALSE(spec);
    EXPECT_EQ(spec.error().kind, HttpError::Kind::InvalidResponse);
    EXPECT_THAT(http_error_message(spec.error()),
                ::testing::StartsWith("invalid response shape: "));

    // Pins the builder's defaults. Other tests rely on them, such as the JWT and the refresh on
    // 401, and switch off what they do not want.
    RequestSpec built = qvapi_get(http, "/bearer");
    EXPECT_EQ(built.url, account->base_url() + "/bearer");
    EXPECT_EQ(built.method, HttpMethod::Get);
    EXPECT_EQ(built.auth, AuthMode::Jwt);
    EXPECT_TRUE(built.refresh_on_401);
    EXPECT_EQ(built.timeout, 15s);
    EXPECT_TRUE(built.body.is_none());
}

}  // namespace
}  // namespace quorvel::testing
