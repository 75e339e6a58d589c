#include "api/skyswitch/fax_send.h"

#include <gtest/gtest.h>

#include "api/fax_fixture.h"

namespace quorvel::testing {
namespace {

using standins::Scripted;
namespace fax_ep = standins::fax;

class FaxSend : public FaxFixture {
  protected:
    void SetUp() override {
        FaxFixture::SetUp();
        // Each file has different contents, so a test can tell from the uploaded bytes which file
        // was posted.
        write_file(root() / "a.pdf", "%PDF-1.4 first");
        write_file(root() / "b.pdf", "%PDF-1.4 second");
        write_file(root() / "c.tif", "II*\0 tiff");
    }

    // One attachment as the plan describes it: path is where the command reads the bytes, name is
    // the filename the upload carries.
    Json file(const std::string& name, const std::string& mime = "application/pdf") const {
        return {{"path", (root() / name).string()}, {"name", name}, {"mime", mime}};
    }

    // A successful plan around the given sessions. The two digit fields end up as form fields of
    // each upload, and temp_paths and outbox_key are handed back to the sidecar in the final
    // record.
    Json plan(Json sessions) const {
        return {{"ok", true},
                {"outbox_key", "ob-1"},
                {"caller_digits", "5555550100"},
                {"dest_digits", "5555550123"},
                {"sessions", std::move(sessions)},
                {"temp_paths", {"/tmp/cover.pdf"}}};
    }

    // The plan has to be queued before the command runs, because the scripted sidecar answers
    // during the call and would otherwise give an empty object. Keys in extra replace the default
    // arguments of the same name.
    CommandResult send(Json plan_answer, Json extra = Json::object()) {
        sidecar->answer("prepare_send", std::move(plan_answer));
        Json args = {{"recipient", "Dr. Smith <5555550123>"}, {"files", {"a.pdf"}}};
        args.update(extra);
        return call("send_fax", args);
    }

    std::vector<ScriptedSidecar::Call> records() const {
        return sidecar->calls("record_send_result");
    }
};

TEST_F(FaxSend, TwoSessionsArePostedOnceEachAndRecorded) {
    sign_in();
    auto result = send(plan({{{"files", {file("a.pdf"), file("c.tif", "image/tiff")}}},
                             {{"files", {file("b.pdf")}}}}),
                       {{"caller_id", "5555550100"}, {"include_cover", true}, {"extra", 1}});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(
        result->dump(),
        R"({"ok":true,"sessions_sent":2,"sessions_total":2,"error":null,"outbox_key":"ob-1"})");

    const auto prepare = sidecar->calls("prepare_send");
    ASSERT_EQ(prepare.size(), 1u);
    // The unknown argument "extra" is not passed on, and the cover texts that were left out are
    // sent as empty strings.
    EXPECT_EQ(prepare[0].params.dump(),
              R"({"caller_id":"5555550100","cover_attn":"","cover_memo":"","files":["a.pdf"],)"
              R"("include_cover":true,"recipient":"Dr. Smith <5555550123>"})");
    EXPECT_EQ(prepare[0].timeout, std::chrono::seconds(120));

    const auto posts = fax->requests_to(fax_ep::kSend);
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].path, "/users/100@fax.test/faxes/send");
    // Two form fields plus the two files of the first session make four parts. The file index
    // restarts in each session, so b.pdf is filename[0] again in the second post.
    ASSERT_EQ(posts[0].parts.size(), 4u);
    EXPECT_EQ(posts[0].parts[0].name, "caller_id");
    EXPECT_EQ(posts[0].parts[0].content, "5555550100");
    EXPECT_EQ(posts[0].parts[1].name, "destination");
    EXPECT_EQ(posts[0].parts[1].content, "5555550123");
    EXPECT_EQ(posts[0].parts[2].name, "filename[0]");
    EXPECT_EQ(posts[0].parts[2].filename, "a.pdf");
    EXPECT_EQ(posts[0].parts[2].content, "%PDF-1.4 first");
    EXPECT_EQ(posts[0].parts[3].name, "filename[1]");
    EXPECT_EQ(posts[0].parts[3].content_type, "image/tiff");
    ASSERT_NE(posts[1].part("filename[0]"), nullptr);
    EXPECT_EQ(posts[1].part("filename[0]")->content, "%PDF-1.4 second");

    const auto recorded = records();
    ASSERT_EQ(recorded.size(), 1u);
    // The service's id of the accepted fax goes on, so the sidecar can follow it to delivery.
    Json params = recorded[0].params;
    const std::string fax_id = params.value("fax_id", "");
    const auto sent = fax->fax(fax_id);
    ASSERT_TRUE(sent) << params;
    EXPECT_EQ(sent->destination, "5555550123");
    params.erase("fax_id");
    EXPECT_EQ(
        params,
        Json::parse(
            R"({"error":null,"ok":true,"outbox_key":"ob-1","recipient":"Dr. Smith <5555550123>",
                  "temp_paths":["/tmp/cover.pdf"],"sessions_sent":2,"sessions_total":2})"));
    EXPECT_EQ(recorded[0].timeout, std::chrono::seconds(15));

    const auto progress = events->named("send_progress");
    // Two sessions produce a single progress event, and its session number counts from 0.
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].text, R"({"session":0,"total":2})");
}

TEST_F(FaxSend, RefusedSessionEndsInBandAndLaterSessionsAreNotSent) {
    sign_in();
    // The body has 100 x, 300 e and three two-byte characters, 406 bytes in all. The result's
    // error keeps the first 300, which are 100 x and 200 e, while the log line keeps the whole
    // body.
    const std::string body = std::string(100, 'x') + std::string(300, 'e') + "\u00e9\u00e9\u00e9";
    fax->script(fax_ep::kSend, Scripted::normal());
    fax->script(fax_ep::kSend, Scripted::reply(500, body, "text/plain"));
    auto result = send(plan({{{"files", {file("a.pdf")}}},
                             {{"files", {file("b.pdf")}}},
                             {{"files", {file("c.tif", "image/tiff")}}}}));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->at("ok"), false);
    EXPECT_EQ(result->at("sessions_sent"), 1);
    EXPECT_EQ(result->at("sessions_total"), 3);
    EXPECT_EQ(result->at("error"), "HTTP 500: " + body.substr(0, 300));
    // The second session is refused, so the third is never posted: two requests for three
    // sessions.
    EXPECT_EQ(fax->request_count(fax_ep::kSend), 2u);
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0].params.at("sessions_sent"), 1);
    EXPECT_EQ(records()[0].params.at("ok"), false);
    // The log counts sessions from 1, unlike the progress event, so the second of three reads 2/3.
    EXPECT_TRUE(log_contains("send_fax session 2/3: HTTP 500 " + body));
}

// Differs from the history lists, where a 401 leads to a new token and a resend. Here the refusal
// ends the send and is reported in band like other HTTP errors.
TEST_F(FaxSend, UnauthorizedUploadIsNeitherRefreshedNorResent) {
    sign_in();
    const auto bearers = account->request_count(standins::account::kBearer);
    fax->script(fax_ep::kSend, Scripted::reply(401, R"({"error":"expired"})"));
    auto result = send(plan({{{"files", {file("a.pdf")}}}}));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->at("error"), R"(HTTP 401: {"error":"expired"})");
    EXPECT_EQ(fax->request_count(fax_ep::kSend), 1u);
    // The one refresh is the one before the uploads.
    EXPECT_EQ(account->request_count(standins::account::kBearer), bearers + 1);
}

TEST_F(FaxSend, MissingAttachmentEndsInBand) {
    sign_in();
    Json missing = file("a.pdf");
    // The first session is readable and is uploaded; the unreadable file stops just the session it
    // belongs to, giving sessions_sent 1.
    missing["path"] = (root() / "gone.pdf").string();
    auto result = send(plan({{{"files", {file("a.pdf")}}}, {{"files", {missing}}}}));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->at("sessions_sent"), 1);
    // Just the start of the message is compared, since the reason after the colon comes from the
    // system.
    EXPECT_EQ(result->at("error").get<std::string>().rfind(
                  "Failed to read " + missing["path"].get<std::string>() + ": ", 0),
              0u);
    EXPECT_EQ(fax->request_count(fax_ep::kSend), 1u);
}

// In these cases the command itself is rejected. The sidecar is told the same error text, except
// when its plan could not be decoded, in which case nothing is recorded. An error given in the
// plan is used as it is, even when empty; the default text stands in for a missing one.
TEST_F(FaxSend, RejectionsAndWhatTheSidecarHears) {
    sign_in();
    struct Case {
        const char* name;
        Json plan;
        std::string error;
        bool recorded;
    } cases[] = {
        {"plan not ok", Json{{"ok", false}}, "prepare_send failed", true},
        {"plan not ok with text", Json{{"ok", false}, {"error", ""}}, "", true},
        {"no sessions", plan(Json::array()), "nothing to send", true},
        {"undecodable", Json{{"ok", "yes"}},
         "prepare_send response decode: invalid type: string \"yes\", expected a boolean", false},
        {"bad mime", plan({{{"files", {file("a.pdf", "pdf")}}}}),
         "unexpected response: invalid mime pdf: missing '/' between type and subtype", true},
    };
    for (auto& c : cases) {
        // Records pile up across the loop, so each case compares with the count before its own
        // send.
        const auto before = records().size();
        auto result = send(c.plan);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
        EXPECT_EQ(records().size(), before + (c.recorded ? 1 : 0)) << c.name;
        if (c.recorded) {
            EXPECT_EQ(records().back().params.at("ok"), false) << c.name;
            EXPECT_EQ(records().back().params.at("error"), c.error) << c.name;
        }
    }
    EXPECT_EQ(fax->request_count(fax_ep::kSend), 0u);
    EXPECT_TRUE(events->named("send_progress").size() ==
                1u);  // only the bad-mime send got that far
}

TEST_F(FaxSend, SidecarFailuresAndMissingSidecar) {
    sign_in();
    sidecar->answer("prepare_send",
                    tl::unexpected(SidecarError{SidecarError::Kind::Timeout, "120s"}));
    auto timed_out = call("send_fax", {{"recipient", "5555550123"}, {"files", Json::array()}});
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().rfind("prepare_send failed: ", 0), 0u) << timed_out.error();
    EXPECT_TRUE(records().empty());

    auto no_sidecar =
        call("send_fax", {{"recipient", "5555550123"}, {"files", Json::array()}}, false);
    ASSERT_FALSE(no_sidecar);
    EXPECT_EQ(
        no_sidecar.error(),
        "state not managed for field `sidecar` on command `send_fax`. You must call `.manage()` "
        "before using this command");
    EXPECT_FALSE(call("send_fax", {{"recipient", "5555550123"}}));                  // files missing
    EXPECT_FALSE(call("send_fax", {{"recipient", "5555550123"}, {"files", {1}}}));  // not texts
}

TEST_F(FaxSend, WithoutCredentialsTheUploadIsRejected) {
    connect();  // JWT only: the refresh before sending gets a bearer token, so take it away again
    sidecar->answer("prepare_send", plan({{{"files", {file("a.pdf")}}}}));
    // Has to come after connect(), which needs the account, and before the call. The refresh then
    // fails, which is logged but does not stop the command; the missing token is what rejects it.
    account->revoke_account_token(kFaxUser);
    auto result = call("send_fax", {{"recipient", "5555550123"}, {"files", {"a.pdf"}}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "no bearer token \u2014 authenticate first");
    // The plan had already been fetched, so the sidecar still hears that the send failed.
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0].params.at("error"), "no bearer token \u2014 authenticate first");
    EXPECT_TRUE(log_contains("Token refresh before send_fax failed: "));
}

}  // namespace
}  // namespace quorvel::testing
